#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillmar::hardware {

// The battery and the power adapter at one moment, as the power-source information and the
// sensor helper describe them. Every field but the first is absent when the source has no
// usable value.
struct BackendPowerSourceInfo {
    static constexpr const char* kSchemaVersion = "quillmar_power_source_info.v1";
    // Charge cycles a battery is designed for; the remaining and used figures count against it.
    static constexpr int kCycleNominalLimit = 1000;

    bool batteryPresent = false;  // a description of the first power source was obtained
    std::optional<int> batteryPercent;
    std::optional<bool> isCharging;
    std::optional<std::string> powerSourceState;  // "AC Power", "Battery Power" …
    std::optional<int> cycleCount;
    std::optional<int> designCapacity;
    std::optional<int> maxCapacity;
    std::optional<double> healthPercent;  // maxCapacity / designCapacity × 100, may exceed 100
    std::optional<std::string> condition;
    std::optional<int> adapterWatts;
    std::optional<std::string> adapterType;
    std::optional<double> voltage;      // as the source reports it
    std::optional<double> temperature;  // °C, mean of the battery sensors
    std::optional<int> timeToFull;      // minutes
    std::optional<int> timeToEmpty;     // minutes
    std::optional<double> systemPowerWatts;
    std::optional<double> cpuPackagePowerWatts;
    std::optional<double> adapterCurrent;

    // The reply of "get_power_source_info": 25 keys, absent values as null.
    nlohmann::json toDictionary() const;

    friend bool operator==(const BackendPowerSourceInfo&, const BackendPowerSourceInfo&) = default;
};

}  // namespace quillmar::hardware
