#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::policy {

// One snapshot of the machine's state, the only input of the interlock rules.
struct InterlockContext {
    double timestamp = 0;  // seconds since 1970
    double cpuTemp = 0;
    std::optional<double> batteryTemp;
    std::int64_t fanRPM = 0;
    std::int64_t fanTargetRPM = 0;
    std::string chargeState;
    bool isClamshellClosed = false;
    bool isOnBattery = false;
    std::int64_t batteryPercent = 0;
    double batteryAmperage = 0;  // negative while the battery discharges
    bool externalPowerConnected = false;
    bool sleepAssertionOrphaned = false;
    double xpcRequestsPerSecond = 0;
    double daemonMemoryMB = 0;
    double cpuLoadPercent = 0;
    bool sensorFallbackActive = false;

    // Field names as keys; "batteryTemp" is left out when absent.
    nlohmann::ordered_json toJson() const;
    // Every key but "batteryTemp" is required.
    static std::optional<InterlockContext> fromJson(const nlohmann::json& value, std::string* error = nullptr);

    friend bool operator==(const InterlockContext&, const InterlockContext&) = default;
};

}  // namespace quillmar::policy
