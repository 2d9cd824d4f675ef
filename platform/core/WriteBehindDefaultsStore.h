#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::platform {

// A defaults domain kept in memory and written behind, off the caller's thread: the program's
// own domain, which the interface reads and writes as the user works (a drag on a chart may set
// several keys many times a second). Reads come from memory; a write changes memory at once and
// queues the key, and the write queue hands every key queued meanwhile to the backing store in
// one write, so a key set ten times before the queue comes round is written once. The file
// format and its crash safety are the backing store's (one locked read-modify-write and an
// atomic replace per flush, keys of other writers kept).
//
// The domain is read once, when the store is made; changes another process makes to it later
// are not seen. A write that cannot be stored at all (text that is not UTF-8) is refused at once;
// a flush that fails keeps its keys queued for the next one and says why in lastError(). Any
// thread. The write queue stops before the store goes; the store's end writes what is left.
class WriteBehindDefaultsStore final : public DefaultsStore {
public:
    WriteBehindDefaultsStore(DefaultsStore& backing, DispatchQueue& writeQueue);
    ~WriteBehindDefaultsStore() override;

    WriteBehindDefaultsStore(const WriteBehindDefaultsStore&) = delete;
    WriteBehindDefaultsStore& operator=(const WriteBehindDefaultsStore&) = delete;

    std::optional<nlohmann::json> value(const std::string& key) const override;
    bool setValue(const std::string& key, const nlohmann::json& value) override;
    bool remove(const std::string& key) override;
    nlohmann::json dictionaryRepresentation() const override;
    std::string lastError() const override;

    // Writes every queued key now, on the calling thread; true when all of them are stored.
    bool flush();
    // Keys written here but not yet handed to the backing store.
    std::size_t pendingCount() const;

private:
    using Change = std::optional<nlohmann::json>;  // absent: removed

    bool change(const std::string& key, Change value);

    DefaultsStore& backing_;
    DispatchQueue& writeQueue_;

    // Held for a whole flush, so flushes reach the backing store in the order they took keys.
    std::mutex flushMutex_;
    mutable std::mutex mutex_;
    nlohmann::json document_;
    std::map<std::string, Change> pending_;
    bool flushQueued_ = false;
    std::string lastError_;
};

}  // namespace quillmar::platform
