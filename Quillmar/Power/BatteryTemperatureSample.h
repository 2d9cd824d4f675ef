#pragma once

#include <cstdint>

#include "platform/core/Clock.h"

namespace quillmar::power {

// One point of the battery temperature chart.
struct BatteryTemperatureSample {
    std::uint64_t id = 0;  // fresh for every sample the panel builds
    double value = 0;      // °C
    platform::Clock::WallTime timestamp{};

    friend bool operator==(const BatteryTemperatureSample&, const BatteryTemperatureSample&) = default;
};

}  // namespace quillmar::power
