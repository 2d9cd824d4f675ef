#pragma once

#include <cstdint>

#include "platform/hwsim/MachineProfile.h"

namespace quillmar::platform {

// One fan: the firmware's automatic curve or a manual target, and a rotor that ramps
// toward whichever is in force at a limited rate, as a real fan cannot jump speeds.
class FanModel {
public:
    static constexpr double kRampUpRPMPerSecond = 700;
    static constexpr double kRampDownRPMPerSecond = 450;
    // The automatic curve: off while the hottest CPU sensor is cool, minimum speed from
    // kCurveStart (and until it falls below kCurveStop again), full speed at kCurveFull.
    static constexpr double kCurveStop = 50;
    static constexpr double kCurveStart = 55;
    static constexpr double kCurveFull = 95;

    explicit FanModel(FanRange range);

    const FanRange& range() const { return range_; }

    // 0 automatic, 1 manual, 3 automatic (the system's second value).
    std::uint8_t modeByte() const { return mode_; }
    // Accepts 0, 1 and 3; false for anything else.
    bool setModeByte(std::uint8_t mode);
    bool isManual() const { return mode_ == 1; }

    // The target key: the written target in manual mode, the curve's target otherwise.
    double targetKeyValue() const { return isManual() ? writtenTarget_ : automaticTarget_; }
    void writeTarget(double rpm) { writtenTarget_ = rpm; }
    // What the rotor is heading for: a manual target is held within min…max.
    double effectiveTarget() const;
    double automaticTarget() const { return automaticTarget_; }

    double actualRPM() const { return actual_; }
    double airflow() const { return range_.maxRPM > 0 ? actual_ / range_.maxRPM : 0; }

    void step(double seconds, double hottestCPUCelsius);

private:
    FanRange range_;
    std::uint8_t mode_ = 0;
    double writtenTarget_ = 0;
    double automaticTarget_ = 0;
    double actual_ = 0;
    bool curveRunning_ = false;
};

}  // namespace quillmar::platform
