#pragma once

#include <string>

#include "platform/input/KeyRepeat.h"

namespace quillmar::platform {

// Key repeat of an X session through the keyboard extension: the core keyboard's repeat
// delay and interval, which every keyboard of the session shares, so every keyboard service
// reads and writes the same pair. XKB keeps milliseconds. Each call opens its own connection.
class XkbKeyRepeat final : public KeyRepeatProperty {
public:
    explicit XkbKeyRepeat(std::string display);
    std::optional<std::int64_t> read(std::uint64_t service, const std::string& key) override;
    bool write(std::uint64_t service, const std::string& key, std::int64_t nanoseconds) override;
    std::int64_t resolutionNanoseconds() const override { return 1'000'000; }

    // True when the display answers and has the keyboard extension.
    bool reachable();

private:
    std::string display_;
};

}  // namespace quillmar::platform
