#pragma once

#include <optional>
#include <vector>

#include "daemon/hardware/CPUSensorSnapshot.h"
#include "daemon/hardware/SensorReading.h"
#include "platform/core/Clock.h"
#include "shared/Sensors/PowerSMCInfo.h"

namespace quillmar::hardware {

// The machine's sensors as the daemon reads them: temperatures, fan speeds and power figures
// from the latest refresh, and the battery's level and presence. SMCHelper reads them through
// the installed tools; the self-test answers from its own sandbox. Nothing here throws; a
// reading that failed is unknown.
class MachineSensors {
public:
    virtual ~MachineSensors() = default;

    // Takes a fresh sample; a failed one keeps the previous readings and their sample time.
    virtual void refreshAll() = 0;
    virtual std::vector<SensorReading> readAllTemperatures() const = 0;
    // Verified when the sample is fresh at `now` and has a plausible CPU reading.
    virtual CPUSensorSnapshot readCPUSensorSnapshot(platform::Clock::Duration uptime) const = 0;
    // 0 when unknown.
    virtual int readFanRPM(int fanIndex) const = 0;
    virtual shared::PowerSMCInfo readPowerInfo() const = 0;
    // Percent of charge; absent when it could not be read.
    virtual std::optional<int> getBatteryPercentage() = 0;
    virtual bool hasBattery() = 0;
    // Whether the machine has a battery; absent when that cannot be told now, because the
    // power report could not be had (the hardware does not answer). Unknown is not "none".
    virtual std::optional<bool> batteryPresence() { return hasBattery(); }
};

}  // namespace quillmar::hardware
