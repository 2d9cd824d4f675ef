/*
 * Keeps handlers in a numbered table and calls those of one kind when that kind is posted. The
 * table is shared: the notices own it, while an observation holds a weak reference and its number,
 * so the two can be destroyed in either order.
 */
#include "Quillmar/Utilities/Displays/UtilityDisplayNotices.h"

#include <vector>

namespace quillmar::utilities::displays {

struct UtilityDisplayNotices::Observation::Observers {
    struct Entry {
        Kind kind;
        std::shared_ptr<std::function<void()>> handler;
    };
    std::map<std::uint64_t, Entry> entries;
    std::uint64_t lastID = 0;
};

UtilityDisplayNotices::Observation::~Observation() {
    if (const auto observers = observers_.lock()) observers->entries.erase(id_);
}

UtilityDisplayNotices::UtilityDisplayNotices(std::set<Kind> posted)
    : posted_(std::move(posted)), observers_(std::make_shared<Observation::Observers>()) {}

UtilityDisplayNotices::~UtilityDisplayNotices() = default;

std::unique_ptr<UtilityDisplayNotices::Observation> UtilityDisplayNotices::observe(Kind kind,
                                                                                   std::function<void()> handler) {
    // Callers must expect null here; the handler is then dropped without being stored.
    if (!posted_.contains(kind)) return nullptr;
    const std::uint64_t id = ++observers_->lastID;
    observers_->entries.emplace(
        id, Observation::Observers::Entry{kind, std::make_shared<std::function<void()>>(std::move(handler))});
    return std::unique_ptr<Observation>(new Observation(observers_, id));
}

void UtilityDisplayNotices::post(Kind kind) {
    // A handler may end observations, its own included: call the ones present at the post.
    std::vector<std::shared_ptr<std::function<void()>>> handlers;
    // Numbers only grow, so handlers run in the order they were registered. One whose observation
    // ends during the round is still called, because the copied pointer keeps it alive.
    for (const auto& [id, entry] : observers_->entries)
        if (entry.kind == kind) handlers.push_back(entry.handler);
    for (const auto& handler : handlers) (*handler)();
}

int UtilityDisplayNotices::observerCount() const {
    return static_cast<int>(observers_->entries.size());
}

}  // namespace quillmar::utilities::displays
