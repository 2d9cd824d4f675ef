/*
 * Counts open connections under one mutex and hands out a slot for each one admitted. The counts
 * are shared by the budget and its slots, so a slot can still give its place back after the budget
 * is gone. An ordinary slot counts against the total and its user's share, a reserved one against
 * the total and a set of process ids.
 */
#include "daemon/service/IPCConnectionBudget.h"

#include <algorithm>

namespace quillmar::service {

struct IPCConnectionBudget::Slot::Held {
    std::shared_ptr<Counts> counts;
    uid_t uid;
    std::optional<pid_t> reservedFor;

    // Runs when the last copy of a slot lets go, so copies give back one place between them.
    ~Held() {
        std::lock_guard guard(counts->lock);
        counts->inUse -= 1;
        if (reservedFor) {
            counts->reserved.erase(*reservedFor);
        } else if (auto found = counts->perUser.find(uid); found != counts->perUser.end() && --found->second == 0) {
            counts->perUser.erase(found);
        }
    }
};

bool IPCConnectionBudget::Slot::isReserved() const {
    return held_ && held_->reservedFor.has_value();
}

IPCConnectionBudget::Limits IPCConnectionBudget::limitsFor(std::size_t descriptorLimit, std::size_t openDescriptors,
                                                           std::size_t minimumReserve, std::size_t maximumTotal,
                                                           std::size_t maximumPerUser) {
    const std::size_t reserve = std::max(minimumReserve, descriptorLimit / 4);
    const std::size_t kept = openDescriptors + reserve;
    Limits limits;
    // Comparing first keeps the unsigned subtraction from wrapping. With a limit of 1024, 24 open,
    // a minimum reserve of 64 and caps of 4096 and 128, the reserve is 256, the total 744 and the
    // user share 128, not 372.
    limits.total = std::clamp<std::size_t>(descriptorLimit > kept ? descriptorLimit - kept : 1, 1,
                                           std::max<std::size_t>(1, maximumTotal));
    limits.perUser = std::clamp<std::size_t>(limits.total / 2, 1, std::max<std::size_t>(1, maximumPerUser));
    return limits;
}

IPCConnectionBudget::IPCConnectionBudget(Limits limits) : limits_(limits), counts_(std::make_shared<Counts>()) {}

IPCConnectionBudget::Slot IPCConnectionBudget::take(uid_t uid, Refusal* refusal) {
    std::lock_guard guard(counts_->lock);
    const auto reject = [&](Refusal why) {
        if (refusal) *refusal = why;
        return Slot();
    };
    if (counts_->inUse >= limits_.total) return reject(Refusal::totalAtLimit);
    auto& ofUser = counts_->perUser[uid];
    if (ofUser >= limits_.perUser) return reject(Refusal::userAtLimit);
    ofUser += 1;
    counts_->inUse += 1;
    if (refusal) *refusal = Refusal::none;
    return Slot(std::shared_ptr<Slot::Held>(new Slot::Held{counts_, uid, std::nullopt}));
}

IPCConnectionBudget::Slot IPCConnectionBudget::takeReserved(pid_t pid) {
    std::lock_guard guard(counts_->lock);
    // The total is tested before the insert, so a refusal for lack of room leaves no process id
    // behind to block a later try.
    if (counts_->inUse >= limits_.total || !counts_->reserved.insert(pid).second) return Slot();
    counts_->inUse += 1;
    return Slot(std::shared_ptr<Slot::Held>(new Slot::Held{counts_, static_cast<uid_t>(-1), pid}));
}

bool IPCConnectionBudget::isFull() const {
    std::lock_guard guard(counts_->lock);
    return counts_->inUse >= limits_.total;
}

std::size_t IPCConnectionBudget::inUse() const {
    std::lock_guard guard(counts_->lock);
    return counts_->inUse;
}

}  // namespace quillmar::service
