#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Quillmar/Power/BatteryTelemetryRecord.h"
#include "Quillmar/Power/SharedTelemetryRecords.h"

namespace quillmar::power {

// What the battery panel's hourly chart draws: the history, the charge now, the cut-off as its
// limit line, and whether a history file backs it.
struct SleepBatteryChartInputs {
    SharedTelemetryRecords records{};
    std::optional<std::int64_t> currentPercent{};
    std::int64_t targetLimit = 50;
    bool isCharging = false;
    bool hasPersistentLog = false;
};

}  // namespace quillmar::power
