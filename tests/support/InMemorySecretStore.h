/*
 * Keeps secrets in a map keyed by service and account, with one mutex guarding the items, the
 * failure switches and the call counters. Each store operation counts itself first, then checks
 * its failure switch, and only then touches the items, so a refused call is counted but changes
 * nothing. The inspection methods bypass both switches and counters, letting a test look at the
 * contents even while reads are set to fail.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/security/SecretStore.h"

namespace quillmar::testing {

// A secret store in memory, for suites whose code holds a SecretStore. Failures can be
// switched on to exercise the callers' error paths; the items are open to inspection.
class InMemorySecretStore final : public platform::SecretStore {
public:
    using Key = std::pair<std::string, std::string>;  // service, account

    ReadResult read(const std::string& service, const std::string& account) const override {
        std::lock_guard guard(lock_);
        ++reads_;
        ReadResult result;
        if (failReads_) {
            result.status = Status::failed;
            result.error = "secret store unavailable";
            return result;
        }
        // For a missing item the result goes back as default-constructed, without the error text
        // that a switched-on failure sets.
        if (auto it = items_.find({service, account}); it != items_.end()) {
            result.status = Status::ok;
            result.value = it->second;
        }
        return result;
    }

    bool write(const std::string& service, const std::string& account, const std::string& value,
               std::string* error = nullptr) override {
        std::lock_guard guard(lock_);
        ++writes_;
        if (failWrites_) {
            // The error pointer may be null; on success it is left untouched.
            if (error) *error = "secret store refused the write";
            return false;
        }
        items_[{service, account}] = value;
        return true;
    }

    bool remove(const std::string& service, const std::string& account, std::string* error = nullptr) override {
        std::lock_guard guard(lock_);
        ++removes_;
        if (failRemoves_) {
            if (error) *error = "secret store refused the removal";
            return false;
        }
        // Removing an absent item also succeeds, since erase by key does nothing when there is no
        // match.
        items_.erase({service, account});
        return true;
    }

    void setFailReads(bool fail) {
        std::lock_guard guard(lock_);
        failReads_ = fail;
    }
    void setFailWrites(bool fail) {
        std::lock_guard guard(lock_);
        failWrites_ = fail;
    }
    void setFailRemoves(bool fail) {
        std::lock_guard guard(lock_);
        failRemoves_ = fail;
    }

    // Reads the map directly, so checking an item does not disturb reads().
    std::optional<std::string> value(const std::string& service, const std::string& account) const {
        std::lock_guard guard(lock_);
        auto it = items_.find({service, account});
        return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::map<Key, std::string> items() const {
        // Returns a copy made under the lock, so later writes do not alter what the caller holds.
        std::lock_guard guard(lock_);
        return items_;
    }
    int reads() const {
        std::lock_guard guard(lock_);
        return reads_;
    }
    int writes() const {
        std::lock_guard guard(lock_);
        return writes_;
    }
    int removes() const {
        std::lock_guard guard(lock_);
        return removes_;
    }

private:
    mutable std::mutex lock_;
    std::map<Key, std::string> items_;
    bool failReads_ = false;
    bool failWrites_ = false;
    bool failRemoves_ = false;
    // Mutable because read() is const yet still counts itself.
    mutable int reads_ = 0;
    int writes_ = 0;
    int removes_ = 0;
};

}  // namespace quillmar::testing
