#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/Clock.h"

namespace quillmar::controlcore {

// One sample of the system's own fan control: the speed it chose at a temperature.
struct ObservedMacOSFanPoint {
    platform::Clock::WallTime timestamp;
    double temperature = 0;  // °C
    double fanPercent = 0;   // of the fan's maximum
    std::int64_t rpm = 0;
    std::int64_t fanMaxRPM = 0;
    std::optional<std::string> dominantSensor;  // the sensor that gave the temperature

    // Keys are the field names; the date is whole seconds in UTC, and an absent sensor is
    // left out.
    nlohmann::json toJson() const;
    // The first five keys are required; "dominantSensor" may be missing or null.
    static std::optional<ObservedMacOSFanPoint> fromJson(const nlohmann::json& json);

    friend bool operator==(const ObservedMacOSFanPoint&, const ObservedMacOSFanPoint&) = default;
};

}  // namespace quillmar::controlcore
