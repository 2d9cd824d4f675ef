#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Quillmar/Power/OnlyPowerEnergySample.h"

namespace quillmar::power {

// The day's figures of the power-only study. The default value is the empty snapshot: no
// samples, every figure 0 or empty.
struct OnlyPowerEnergySnapshot {
    std::vector<OnlyPowerEnergySample> samples;           // the day's rows, oldest first
    std::optional<double> currentPowerWatts;              // system power of the newest row, if fresh
    std::optional<double> averagePowerWatts;              // time-weighted mean system power
    std::optional<double> peakPowerWatts;                 // largest non-negative system power
    std::optional<double> batteryMaximumCapacityPercent;  // read live when the snapshot is made
    double systemEnergyWh = 0;
    double adapterOnlyHours = 0;  // on the adapter, no battery current, not charging
    double batteryUseHours = 0;   // the battery supplied current
    double batteryDischargeWh = 0;
    double observedEFC = 0;                  // battery discharge in equivalent full cycles
    std::optional<std::int64_t> cycleCount;  // newest known
    double coveredHours = 0;                 // by usable sample intervals
    double policyVerifiedHours = 0;          // by intervals of verified power-only operation
    double elapsedHours = 0;                 // the observation window

    friend bool operator==(const OnlyPowerEnergySnapshot&, const OnlyPowerEnergySnapshot&) = default;
};

}  // namespace quillmar::power
