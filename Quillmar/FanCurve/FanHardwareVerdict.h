#pragma once

#include <optional>
#include <string>

#include "shared/DaemonLink/EvidenceEvent.h"

namespace quillmar::fanpage {

// What the daemon's newest decision about the fans' curve says of the hardware: the daemon
// may hold a curve it answered "ok" for and still fail to put the fans under it (a fan-mode
// key that refuses the write, a write the arbiter blocked).
class FanHardwareVerdict {
public:
    // A decision of the curve or of its heat override ("fan.curve", "fan.survival_override").
    static bool isCurveDecision(const shared::EvidenceEvent& event);
    // Why the hardware is not under the curve, in the daemon's terms ("apply_fan_targets:
    // partial"); nothing when the decision succeeded.
    static std::optional<std::string> refusal(const shared::EvidenceEvent& event);
};

}  // namespace quillmar::fanpage
