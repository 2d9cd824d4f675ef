#pragma once

#include <optional>
#include <string>

#include "platform/hwsim/MachineProfile.h"

namespace quillmar::platform {

// What the battery sees in one step: the adapter, the firmware's charging switches and
// what the rest of the machine draws.
struct BatteryInputs {
    bool adapterConnected = true;
    bool chargingInhibited = false;  // charging-inhibit keys set
    bool adapterDischarge = false;   // run from the battery although the adapter is connected
    int chargeLimitPercent = 100;    // firmware charge limit; 100 when the machine has none
    double systemWatts = 10;
    double cpuCelsius = 35;
    double ambientCelsius = 24;
};

// A battery that charges (fast up to 80 %, tapering to full), holds when charging is
// inhibited or the limit is reached, and drains by what the machine draws when it runs
// from the battery.
class BatteryModel {
public:
    static constexpr double kFastChargePercentPerSecond = 0.02;  // about 1.2 % a minute
    static constexpr double kTrickleChargePercentPerSecond = 0.004;
    static constexpr double kTaperStartPercent = 80;
    // After the adapter comes or goes the system needs a moment before it estimates times.
    static constexpr double kEstimateDelaySeconds = 10;

    explicit BatteryModel(BatteryProfile profile, double ambientCelsius);

    void step(double seconds, const BatteryInputs& inputs);

    const BatteryProfile& profile() const { return profile_; }
    double percent() const { return percent_; }
    int displayPercent() const;  // what the system reports: whole percent
    void setPercent(double percent);

    double temperature() const;
    std::optional<double> pinnedTemperature() const { return pinnedTemperature_; }
    // Holds the battery temperature at a value until unpinned (absent).
    void pinTemperature(std::optional<double> celsius) { pinnedTemperature_ = celsius; }

    bool isCharging() const { return charging_; }
    bool isCharged() const { return powered_ && displayPercent() >= 100; }
    bool poweredByAdapter() const { return powered_; }
    double powerWatts() const { return powerWatts_; }  // into the battery: positive charging
    int cycleCount() const { return cycleCount_; }
    // Minutes, or -1 while the system is still estimating; 0 when not applicable.
    int minutesToFull() const;
    int minutesToEmpty() const;
    int voltageMillivolts() const;
    int amperageMilliamps() const;
    int currentCapacityMAh() const;

    void setCycleCount(int cycles) { cycleCount_ = cycles; }

private:
    double chargeRate(double percent) const;

    BatteryProfile profile_;
    double percent_;
    double temperature_;
    std::optional<double> pinnedTemperature_;
    bool charging_ = false;
    bool powered_ = true;
    bool everStepped_ = false;
    double powerWatts_ = 0;
    double rateTarget_ = 100;  // where charging stops, for the time-to-full estimate
    double dischargedPercent_ = 0;
    double estimateDelay_ = 0;
    int cycleCount_;
};

}  // namespace quillmar::platform
