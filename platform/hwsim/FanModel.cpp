#include "platform/hwsim/FanModel.h"

#include <algorithm>

namespace quillmar::platform {

FanModel::FanModel(FanRange range) : range_(range) {}

bool FanModel::setModeByte(std::uint8_t mode) {
    if (mode != 0 && mode != 1 && mode != 3) return false;
    mode_ = mode;
    return true;
}

double FanModel::effectiveTarget() const {
    if (!isManual()) return automaticTarget_;
    return std::clamp(writtenTarget_, range_.minRPM, range_.maxRPM);
}

void FanModel::step(double seconds, double hottestCPUCelsius) {
    // The curve stops below a lower temperature than it starts at, so a fan does not
    // start and stop around a single temperature.
    if (hottestCPUCelsius >= kCurveStart) curveRunning_ = true;
    if (hottestCPUCelsius < kCurveStop) curveRunning_ = false;
    if (curveRunning_) {
        double fraction = std::clamp((hottestCPUCelsius - kCurveStart) / (kCurveFull - kCurveStart), 0.0, 1.0);
        automaticTarget_ = range_.minRPM + fraction * (range_.maxRPM - range_.minRPM);
    } else {
        automaticTarget_ = 0;
    }

    const double target = effectiveTarget();
    if (actual_ < target) {
        actual_ = std::min(target, actual_ + kRampUpRPMPerSecond * seconds);
    } else {
        actual_ = std::max(target, actual_ - kRampDownRPMPerSecond * seconds);
    }
}

}  // namespace quillmar::platform
