#pragma once

#include <optional>

#include "daemon/hardware/BackendPowerSourceInfo.h"

namespace quillmar::policy {

// The power source and the battery as the policy reads them.
class PowerReadings {
public:
    virtual ~PowerReadings() = default;

    virtual hardware::BackendPowerSourceInfo powerSource() = 0;
    virtual bool hasBattery() = 0;
    // Whether there is a battery; absent while that cannot be told (the hardware does not
    // answer), which is not the same as none.
    virtual std::optional<bool> batteryPresence() { return hasBattery(); }
    // Percent of charge; absent when it could not be read.
    virtual std::optional<int> batteryPercentage() = 0;
    // Amperes, negative while the battery discharges; absent when it could not be read.
    virtual std::optional<double> batteryAmperage() = 0;

    // What the tick last read, without asking the machine again: for the socket's replies,
    // which must not wait on the hardware or a tool. Readings that never wait may leave these
    // to the reads above.
    virtual hardware::BackendPowerSourceInfo lastPowerSource() { return powerSource(); }
    virtual bool lastHasBattery() { return hasBattery(); }
    virtual std::optional<int> lastBatteryPercentage() { return batteryPercentage(); }

    // Whether the machine runs on external power, as the policy acts on it: with neither
    // state known, an adapter that reports watts counts as connected.
    static bool externalPowerConnected(const hardware::BackendPowerSourceInfo& info) {
        if (info.powerSourceState == "AC Power") return true;
        if (info.powerSourceState == "Battery Power") return false;
        return info.adapterWatts && *info.adapterWatts > 0;
    }
};

}  // namespace quillmar::policy
