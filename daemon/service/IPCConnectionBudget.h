#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace quillmar::service {

// How many socket connections the server holds at once, in all and per user id. Each one
// costs a descriptor from its accept until its reply is written, so the total is sized from
// the process's descriptor limit with a reserve kept for the policy tick, the tools it
// starts and the event log; and no one user may take more than its share.
class IPCConnectionBudget {
public:
    struct Limits {
        std::size_t total = 1;
        std::size_t perUser = 1;
    };

    // The limits for a descriptor limit of which `openDescriptors` are in use already: a
    // quarter of the limit (at least `minimumReserve`) stays free for everything else, the
    // total is capped at `maximumTotal`, and a user gets at most half of it, capped at
    // `maximumPerUser`. Never below one connection.
    static Limits limitsFor(std::size_t descriptorLimit, std::size_t openDescriptors, std::size_t minimumReserve,
                            std::size_t maximumTotal, std::size_t maximumPerUser);

    enum class Refusal { none, userAtLimit, totalAtLimit };

    // Holds one connection's place and gives it back when destroyed; may outlive the budget.
    class Slot {
    public:
        Slot() = default;
        explicit operator bool() const { return static_cast<bool>(held_); }
        void release() { held_.reset(); }
        // Taken on a process's reserved way rather than from its user's share.
        bool isReserved() const;

    private:
        friend class IPCConnectionBudget;
        struct Held;
        explicit Slot(std::shared_ptr<Held> held) : held_(std::move(held)) {}
        std::shared_ptr<Held> held_;
    };

    explicit IPCConnectionBudget(Limits limits);

    // A place for a connection of `uid`; empty, with the reason, when there is none.
    Slot take(uid_t uid, Refusal* refusal = nullptr);
    // A place outside its user's share for process `pid`, which the caller has verified as one
    // that must get through (the app, for its lease heartbeat) while the other processes of its
    // user hold the share: one at a time per process, and only while there is room in all.
    Slot takeReserved(pid_t pid);
    bool isFull() const;
    std::size_t inUse() const;
    const Limits& limits() const { return limits_; }

private:
    struct Counts {
        std::mutex lock;
        std::size_t inUse = 0;
        std::map<uid_t, std::size_t> perUser;
        std::set<pid_t> reserved;
    };

    const Limits limits_;
    std::shared_ptr<Counts> counts_;
};

}  // namespace quillmar::service
