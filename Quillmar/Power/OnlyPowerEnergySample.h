#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::power {

// One row of the power-only study file ("samples.jsonl"). Only `epochSeconds` is read as a
// time; `timestamp` is carried as written.
struct OnlyPowerEnergySample {
    std::string timestamp;
    double epochSeconds = 0;  // seconds since 1970
    std::string phase;        // "only_power" during power-only operation
    std::optional<std::int64_t> cycleCount;
    std::optional<std::int64_t> rawMaxCapacityMAh;  // the battery's present full-charge capacity
    std::optional<std::int64_t> instantAmperageMA;  // negative while the battery discharges
    std::optional<bool> externalConnected;
    std::optional<bool> isCharging;
    std::optional<double> batteryPowerWatts;  // negative while the battery supplies the system
    std::optional<double> systemPowerWatts;
    std::optional<bool> policyVerified;  // the power-only policy was confirmed in force

    double id() const { return epochSeconds; }

    // The row's keys in file order; empty values left out.
    nlohmann::ordered_json toJson() const;
    // Nothing when "timestamp", "epoch_seconds" or "phase" is missing or any known key holds
    // a value of the wrong type; an optional key that is absent or null is empty, and keys
    // not listed are ignored.
    static std::optional<OnlyPowerEnergySample> fromJson(const nlohmann::json& json);

    friend bool operator==(const OnlyPowerEnergySample&, const OnlyPowerEnergySample&) = default;
};

}  // namespace quillmar::power
