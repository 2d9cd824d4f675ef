/*
 * Simulates a battery's charge, temperature and cycle count over time. step() does the work: it
 * decides between charging, holding and draining, moves the percentage, sets the power and lets
 * the temperature follow. The other readings are worked out from the state the last step left, so
 * time estimates and current depend on step() having run with up-to-date inputs. Power is positive
 * into the battery and negative out of it.
 */
#include "platform/hwsim/BatteryModel.h"

#include <algorithm>
#include <cmath>

namespace quillmar::platform {
namespace {

// The time constant of the approach to the target temperature: after 240 seconds about 63 % of the
// gap is closed.
constexpr double kTemperatureTauSeconds = 240;
constexpr double kCellCelsiusAboveAmbient = 4;
constexpr double kCelsiusPerWatt = 0.12;  // self-heating while charging or discharging
constexpr double kCPUCoupling = 0.08;     // share of the CPU's rise the battery feels
constexpr double kNominalVolts = 11.4;
constexpr double kVoltsAcrossCharge = 1.6;

}  // namespace

BatteryModel::BatteryModel(BatteryProfile profile, double ambientCelsius)
    : profile_(profile),
      percent_(std::clamp(profile.initialPercent, 0.0, 100.0)),
      temperature_(ambientCelsius + kCellCelsiusAboveAmbient),
      cycleCount_(profile.cycleCount) {}

int BatteryModel::displayPercent() const {
    return static_cast<int>(std::lround(percent_));
}

void BatteryModel::setPercent(double percent) {
    percent_ = std::clamp(percent, 0.0, 100.0);
}

double BatteryModel::temperature() const {
    return pinnedTemperature_.value_or(temperature_);
}

// Falls in a straight line from the taper start to full: at 90 % it is halfway, 0.012 % a second.
double BatteryModel::chargeRate(double percent) const {
    if (percent < kTaperStartPercent) return kFastChargePercentPerSecond;
    const double fraction = (percent - kTaperStartPercent) / (100.0 - kTaperStartPercent);
    return kFastChargePercentPerSecond + fraction * (kTrickleChargePercentPerSecond - kFastChargePercentPerSecond);
}

void BatteryModel::step(double seconds, const BatteryInputs& inputs) {
    if (seconds <= 0) return;
    const bool powered = inputs.adapterConnected && !inputs.adapterDischarge;
    // The first step does not count as a change; otherwise a machine that starts on battery would
    // seem to have just lost its adapter.
    if (everStepped_ && powered != powered_) estimateDelay_ = kEstimateDelaySeconds;
    everStepped_ = true;
    powered_ = powered;
    estimateDelay_ = std::max(0.0, estimateDelay_ - seconds);

    const double limit = std::clamp(inputs.chargeLimitPercent, 1, 100);
    rateTarget_ = limit;
    if (powered) {
        charging_ = !inputs.chargingInhibited && percent_ < limit && percent_ < 100.0;
        if (charging_) {
            const double rate = chargeRate(percent_);
            percent_ = std::min({percent_ + rate * seconds, limit, 100.0});
            // Percent a second turned into watts: 0.02 becomes 0.72 of the capacity an hour, so 36
            // W for a 50 Wh battery.
            powerWatts_ = rate * 3600.0 / 100.0 * profile_.energyWh;
        } else {
            powerWatts_ = 0;
        }
    } else {
        charging_ = false;
        const double rate = inputs.systemWatts / profile_.energyWh * 100.0 / 3600.0;
        // Limited to what is left, so the charge stops at zero and the cycle count grows only by
        // charge really drained.
        const double drained = std::min(percent_, rate * seconds);
        percent_ -= drained;
        dischargedPercent_ += drained;
        powerWatts_ = -inputs.systemWatts;
        // A hair below 100 still counts: the drained amounts are summed in floating point.
        while (dischargedPercent_ >= 100.0 - 1e-6) {
            // The remainder is kept, so partial drains add up: two of 50 % make one cycle.
            dischargedPercent_ -= 100.0;
            ++cycleCount_;
        }
    }

    const double target = inputs.ambientCelsius + kCellCelsiusAboveAmbient + kCelsiusPerWatt * std::abs(powerWatts_) +
                          kCPUCoupling * std::max(0.0, inputs.cpuCelsius - inputs.ambientCelsius);
    // The exponential form cannot overshoot the target, however long the step is.
    temperature_ += (target - temperature_) * (1.0 - std::exp(-seconds / kTemperatureTauSeconds));
}

int BatteryModel::minutesToFull() const {
    if (!charging_) return 0;
    if (estimateDelay_ > 0) return -1;
    // Walk the charge curve in whole percents, since the rate falls above 80 %.
    double seconds = 0;
    // From 79 to 81 this adds 50 seconds for each percent, 100 in all, reported as 2 minutes. The
    // last stretch may be less than a whole percent.
    for (double p = percent_; p < rateTarget_; p += 1.0) seconds += std::min(1.0, rateTarget_ - p) / chargeRate(p);
    return static_cast<int>(std::lround(seconds / 60.0));
}

int BatteryModel::minutesToEmpty() const {
    if (powered_) return 0;
    // Ruling out zero power here also protects the division below.
    if (estimateDelay_ > 0 || powerWatts_ >= 0) return -1;
    const double hours = percent_ / 100.0 * profile_.energyWh / -powerWatts_;
    return static_cast<int>(std::lround(hours * 60.0));
}

int BatteryModel::voltageMillivolts() const {
    return static_cast<int>(std::lround((kNominalVolts + kVoltsAcrossCharge * percent_ / 100.0) * 1000.0));
}

int BatteryModel::amperageMilliamps() const {
    return static_cast<int>(std::lround(powerWatts_ / (voltageMillivolts() / 1000.0) * 1000.0));
}

int BatteryModel::currentCapacityMAh() const {
    return static_cast<int>(std::lround(profile_.maxCapacityMAh * percent_ / 100.0));
}

}  // namespace quillmar::platform
