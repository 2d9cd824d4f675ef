#pragma once

#include <optional>
#include <string>

#include "platform/core/Clock.h"

namespace quillmar::hardware {

// The freshest CPU temperature worth trusting. Manual fan control needs it verified: a fan
// must not be held at a fixed speed while nobody knows how hot the processor is.
struct CPUSensorSnapshot {
    std::optional<double> temperature;
    std::optional<std::string> sourceKey;
    std::optional<platform::Clock::WallTime> sampledAt;
    bool isVerified = false;

    friend bool operator==(const CPUSensorSnapshot&, const CPUSensorSnapshot&) = default;
};

}  // namespace quillmar::hardware
