/*
 * Keeps a whole defaults domain in memory and passes changes on to a backing store in batches. A
 * change updates the document and the pending map under one lock, then queues a flush unless one
 * is already waiting. The flush takes the whole pending map and writes it with that lock released,
 * so readers are not held up by the disk. Where both locks are held, flushMutex_ is taken before
 * mutex_.
 */
#include "platform/core/WriteBehindDefaultsStore.h"

#include <utility>

#include "platform/core/ConsoleLog.h"

namespace quillmar::platform {

WriteBehindDefaultsStore::WriteBehindDefaultsStore(DefaultsStore& backing, DispatchQueue& writeQueue)
    : backing_(backing), writeQueue_(writeQueue), document_(backing.dictionaryRepresentation()) {
    // The lookups and erasures by key need an object, so anything else the backing store returns
    // counts as an empty domain.
    if (!document_.is_object()) document_ = nlohmann::json::object();
    lastError_ = backing_.lastError();
}

WriteBehindDefaultsStore::~WriteBehindDefaultsStore() {
    flush();
}

std::optional<nlohmann::json> WriteBehindDefaultsStore::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = document_.find(key);
    if (found == document_.end()) return std::nullopt;
    return *found;
}

nlohmann::json WriteBehindDefaultsStore::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return document_;
}

std::string WriteBehindDefaultsStore::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

std::size_t WriteBehindDefaultsStore::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

bool WriteBehindDefaultsStore::setValue(const std::string& key, const nlohmann::json& value) {
    // Refused here what the file could not hold either, so the caller hears of it at once.
    try {
        (void)nlohmann::json{{key, value}}.dump();
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
    return change(key, value);
}

bool WriteBehindDefaultsStore::remove(const std::string& key) {
    return change(key, std::nullopt);
}

bool WriteBehindDefaultsStore::change(const std::string& key, Change value) {
    bool queueFlush = false;
    {
        std::lock_guard lock(mutex_);
        if (value)
            document_[key] = *value;
        else
            document_.erase(key);
        // One entry per key, the last change winning: a set followed by a removal leaves a single
        // absent value, which tells the backing store to delete the key.
        pending_[key] = std::move(value);
        queueFlush = !flushQueued_;
        flushQueued_ = true;
    }
    if (queueFlush) writeQueue_.async([this] { flush(); });
    return true;
}

bool WriteBehindDefaultsStore::flush() {
    std::lock_guard flushing(flushMutex_);
    std::map<std::string, Change> changes;
    {
        std::lock_guard lock(mutex_);
        changes.swap(pending_);
        // Cleared together with the swap, so a change that arrives during the write below queues a
        // flush of its own.
        flushQueued_ = false;
    }
    if (changes.empty()) return true;
    if (backing_.setValues(changes)) return true;

    const std::string error = backing_.lastError();
    ConsoleLog::standard().log(
        "Defaults", "could not write " + std::to_string(changes.size()) + " keys; kept for the next write: " + error);
    // The kept keys queue no flush themselves; they go out with the next change, a direct flush()
    // or the destructor.
    std::lock_guard lock(mutex_);
    lastError_ = error;
    // What was written meanwhile is newer than what failed.
    for (auto& [key, value] : changes) pending_.try_emplace(key, std::move(value));
    return false;
}

}  // namespace quillmar::platform
