#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::controlcore {

// The app's own view of the battery and the power adapter.
struct PowerSourceInfo {
    bool isCharging = false;
    // Charge in percent; absent when nothing could tell (a failed read is never shown as a
    // full battery).
    std::optional<std::int64_t> batteryPercent;
    std::int64_t cycleCount = 0;
    std::int64_t designCapacity = 0;
    std::int64_t currentCapacity = 0;                     // the registry's raw maximum capacity
    std::optional<double> batteryMaximumCapacityPercent;  // health: full charge against design
    std::optional<std::string> powerSourceState;          // "AC Power", "Battery Power"
    std::optional<std::int64_t> adapterWatts;
    std::optional<std::string> adapterType;
    std::optional<double> voltage;
    std::optional<double> systemPowerWatts;      // SMC "PSTR"
    std::optional<double> cpuPackagePowerWatts;  // SMC "PCPC"
    std::optional<double> adapterCurrent;        // SMC "ACID"
    std::optional<double> temperature;           // battery, °C
    std::optional<std::int64_t> timeToFull;      // minutes
    std::optional<std::int64_t> timeToEmpty;     // minutes
    std::string condition = "Unknown";

    // Keys are the field names, in field order; absent values are left out.
    nlohmann::ordered_json toJson() const;
    // "isCharging", "cycleCount", "designCapacity", "currentCapacity" and "condition" are
    // required; a mistyped present value fails the whole record.
    static std::optional<PowerSourceInfo> fromJson(const nlohmann::json& json);

    friend bool operator==(const PowerSourceInfo&, const PowerSourceInfo&) = default;
};

}  // namespace quillmar::controlcore
