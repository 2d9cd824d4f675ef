#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/core/Clock.h"

namespace quillmar::power {

// One battery sample of the app's battery history: one line of "battery-telemetry.jsonl".
struct BatteryTelemetryRecord {
    platform::Clock::WallTime timestamp{};
    std::int64_t percent = 0;           // 0 … 100
    std::optional<double> temperature;  // °C
    bool isCharging = false;

    // Seconds since 1970.
    double id() const;

    // {"timestamp": "2026-03-01T08:15:00Z", "percent", "temperature" (left out when absent),
    // "isCharging"}.
    nlohmann::ordered_json toJson() const;
    // Nothing unless "timestamp" is an internet date-time in whole seconds, "percent" a whole
    // number from 0 to 100 and "isCharging" a Boolean; "temperature" may be missing or null.
    static std::optional<BatteryTelemetryRecord> fromJson(const nlohmann::json& json);

    friend bool operator==(const BatteryTelemetryRecord&, const BatteryTelemetryRecord&) = default;
};

}  // namespace quillmar::power
