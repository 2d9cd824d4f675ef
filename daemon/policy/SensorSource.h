#pragma once

#include <vector>

#include "daemon/hardware/CPUSensorSnapshot.h"
#include "daemon/hardware/SensorReading.h"
#include "platform/core/Clock.h"

namespace quillmar::policy {

// The temperature sensors the policy reads every tick.
class SensorSource {
public:
    virtual ~SensorSource() = default;

    // Takes a fresh sample of every sensor; the readings below come from the latest one.
    virtual void refresh() = 0;
    // The CPU temperature, and whether it is fresh and plausible enough at `now` to drive fans.
    virtual hardware::CPUSensorSnapshot cpuSnapshot(platform::Clock::Duration uptime) = 0;
    // Every temperature of the latest sample, plausible or not.
    virtual std::vector<hardware::SensorReading> readings() = 0;
};

}  // namespace quillmar::policy
