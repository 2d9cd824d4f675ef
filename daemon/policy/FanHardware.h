#pragma once

#include <cstdint>
#include <optional>

#include "platform/smc/SMCFanRange.h"

namespace quillmar::policy {

// The fans as the policy reads them beside the arbitrator's writes: their speed ranges, what
// they run at, and whether this machine's fans may be driven at all.
class FanHardware {
public:
    virtual ~FanHardware() = default;

    // A fan's speed range as the firmware reports it; an end that could not be read is absent,
    // never a made-up value.
    virtual platform::SMCFanRange readFanRange(int fanIndex) = 0;
    // The speed the fan runs at; 0 when unknown.
    virtual int readFanRPM(int fanIndex) = 0;
    // The highest target of a fan under manual control; 0 while every fan is automatic.
    virtual std::int64_t currentTargetRPM() = 0;
    // Whether this model's `fanCount` fans may be driven, given whether the CPU sensor is
    // verified right now.
    virtual bool supportsSafeFanControl(int fanCount, bool cpuSensorVerified) = 0;
};

}  // namespace quillmar::policy
