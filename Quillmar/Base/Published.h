#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Quillmar/Base/Subscription.h"

namespace quillmar::base {

// A value that pages observe. Every assignment is announced, also one that repeats the old
// value (setIfChanged announces only a change); a new subscriber is not told the value current when it subscribes. A
// handler stays subscribed as long as the returned Subscription lives. Used on the main thread only, so it holds no
// lock.
template <class T>
class Published {
public:
    using Handler = std::function<void(const T&)>;

    explicit Published(T initial) : value_(std::move(initial)), registry_(std::make_shared<Registry>()) {}
    ~Published() {
        // A notification under way (one whose handler destroyed this value) stops here.
        for (const auto& entry : registry_->entries) entry->active = false;
    }

    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& value() const { return value_; }
    operator const T&() const { return value_; }

    void set(T value) {
        value_ = std::move(value);
        // A snapshot, so a handler may subscribe or unsubscribe anyone, itself included; one
        // removed meanwhile is skipped, one added meanwhile hears the next assignment.
        const auto entries = registry_->entries;
        for (const auto& entry : entries)
            if (entry->active) entry->handler(value_);
    }

    // Announces only a value unlike the one held, for a value read again and again that mostly
    // brings what is known already; its observers draw what it holds, and a repeat would only
    // draw the same again.
    void setIfChanged(T value) {
        if (value == value_) return;
        set(std::move(value));
    }

    // Observing does not change the value, so a read-only view of it may subscribe too.
    Subscription subscribe(Handler handler) const {
        const std::uint64_t token = registry_->nextToken++;
        registry_->entries.push_back(std::make_shared<Entry>(Entry{token, std::move(handler)}));
        return Subscription(registry_, token);
    }

private:
    struct Entry {
        std::uint64_t token;
        Handler handler;
        bool active = true;
    };

    struct Registry final : Subscription::Source {
        void remove(std::uint64_t token) override {
            auto found = std::find_if(entries.begin(), entries.end(),
                                      [token](const auto& entry) { return entry->token == token; });
            if (found == entries.end()) return;
            (*found)->active = false;
            entries.erase(found);
        }

        std::vector<std::shared_ptr<Entry>> entries;
        std::uint64_t nextToken = 1;
    };

    T value_;
    std::shared_ptr<Registry> registry_;
};

}  // namespace quillmar::base
