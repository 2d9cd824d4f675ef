#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemon/hardware/SensorReading.h"
#include "platform/core/Clock.h"

namespace quillmar::hardware {

// The freshest CPU temperature worth trusting. Manual fan control needs it verified: a fan
// must not be held at a fixed speed while nobody knows how hot the processor is.
struct CPUSensorSnapshot {
    std::optional<double> temperature;
    std::optional<std::string> sourceKey;
    // On the clock's uptime: a step of the wall clock either way must not age a sample.
    std::optional<platform::Clock::Duration> sampledAt;
    bool isVerified = false;

    // The snapshot of a sample taken at uptime `sampledAt` (none: never sampled) as seen at
    // uptime `uptime`: verified while the sample is 0-10 s old and holds a CPU reading strictly
    // between 0 and 120 °C, the first such reading.
    static CPUSensorSnapshot ofSample(const std::vector<SensorReading>& readings,
                                      std::optional<platform::Clock::Duration> sampledAt,
                                      platform::Clock::Duration uptime);

    friend bool operator==(const CPUSensorSnapshot&, const CPUSensorSnapshot&) = default;
};

}  // namespace quillmar::hardware
