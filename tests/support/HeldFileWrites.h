#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/core/AtomicFile.h"

namespace quillmar::testing {

// A file writer for a store that a test can hold: while held, every write waits (inside the
// store's turn, as a write to a stuck disk would) until released, then writes the file the
// way the daemon does. Waits for writers to arrive are bounded, so a broken product fails the
// test instead of hanging it.
class HeldFileWrites {
public:
    using Writer = std::function<platform::FileResult(const std::filesystem::path&, std::string_view)>;

    Writer writer() {
        return [this](const std::filesystem::path& path, std::string_view data) { return write(path, data); };
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // True once `count` writes wait to be released.
    bool waitUntilWaiting(int count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ >= count; });
    }
    int finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    platform::FileResult write(const std::filesystem::path& path, std::string_view data) {
        {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_; });
            --waiting_;
        }
        platform::FileWriteOptions options;
        options.mode = 0600;
        auto result = platform::writeFileAtomically(path, data, options);
        {
            std::lock_guard lock(mutex_);
            ++finished_;
        }
        changed_.notify_all();
        return result;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int waiting_ = 0;
    int finished_ = 0;
};

}  // namespace quillmar::testing
