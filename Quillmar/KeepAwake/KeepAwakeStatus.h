#pragma once

#include <optional>
#include <string>

namespace quillmar::power {

// What the keep-awake controller can tell the pages about the session's services: whether
// keep-awake really holds, and why a service cannot be had or just failed.
struct KeepAwakeStatus {
    // Started, and every assertion of its mode is held.
    bool keepingAwake = false;
    // The session cannot hold system sleep off at all / the last try to did not work.
    std::optional<std::string> keepAwakeUnavailable{};
    std::optional<std::string> keepAwakeFailure{};
    // The same for keeping the display awake.
    std::optional<std::string> displayKeepAwakeUnavailable{};
    std::optional<std::string> displayKeepAwakeFailure{};
    // The session cannot be locked at all / the last lock on lid open failed (the shield stays).
    std::optional<std::string> screenLockUnavailable{};
    std::optional<std::string> screenLockFailure{};

    friend bool operator==(const KeepAwakeStatus&, const KeepAwakeStatus&) = default;
};

}  // namespace quillmar::power
