#pragma once

#include <cstdint>

#include "platform/core/Clock.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::controlcore {

// One sample of the dashboard's short sensor history.
struct HistoryDataPoint {
    shared::Uuid id = shared::Uuid::random();
    platform::Clock::WallTime timestamp;
    double cpuTemp = 0;  // °C
    double batteryTemp = 0;
    double gpuTemp = 0;
    std::int64_t fan0Rpm = 0;
    std::int64_t fan1Rpm = 0;

    friend bool operator==(const HistoryDataPoint&, const HistoryDataPoint&) = default;
};

}  // namespace quillmar::controlcore
