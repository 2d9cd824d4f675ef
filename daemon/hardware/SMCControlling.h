#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/smc/SMCFanRange.h"

namespace quillmar::hardware {

// Every SMC write of the daemon goes through this interface: the hardware client in
// production, in-memory doubles in the self-test. Writes answer whether they took effect;
// an absent read means the value could not be read. Nothing here throws. Every operation is
// the implementer's to answer: a double that models no battery says so itself.
class SMCControlling {
public:
    virtual ~SMCControlling() = default;

    // Manual (true) or automatic control, verified by reading the mode back.
    virtual bool setFanMode(int fanIndex, bool manual) = 0;
    // Target speed of a fan under manual control (taken to manual first when needed).
    virtual bool setFanRPM(int fanIndex, int rpm) = 0;
    // The firmware charge limit where the machine has one; success also where it has none.
    virtual bool setBatteryChargeLimit(int percent) = 0;
    // Allow (true) or inhibit (false) charging.
    virtual bool setChargingEnabled(bool enabled) = 0;
    // Run from the battery although the adapter is connected (true), or stop doing so.
    virtual bool setAdapterDischargeEnabled(bool enabled) = 0;
    // The charge indicator light: 0 "off/reset", 1 "off", 3 "green", 4 "orange"; other codes
    // pass through.
    virtual bool setChargeIndicator(std::uint8_t code) = 0;
    virtual std::optional<bool> readChargingEnabled() = 0;
    virtual std::optional<bool> readAdapterDischargeEnabled() = 0;
    // True manual, false automatic.
    virtual std::optional<bool> readFanManual(int fanIndex) = 0;
    virtual std::optional<int> readFanTargetRPM(int fanIndex) = 0;
    virtual std::optional<int> readFanCount() = 0;
    // The speed range the fan reports; an end it does not report is absent.
    virtual platform::SMCFanRange readFanRange(int fanIndex) = 0;

    // A safety request (a return to automatic control, an interlock) is waiting for the fans:
    // a fan unlock still waiting on the hardware meanwhile gives up at its next wait. Counted;
    // every begin is followed by one end. Doubles without waits ignore both.
    // The machine has no SMC at all (its last open found no such interface), as opposed to one
    // that does not answer: there are no fans to control or hand back.
    virtual bool hardwareAbsent() { return false; }
    // Why the machine refused the newest write of a fan's mode or target, or of the charge
    // limit ("BCLM"), in plain words; absent when it took it, or where it gives no reasons.
    // A refusal stands until the machine changes: writing the same again is not tried.
    virtual std::optional<std::string> fanWriteRefusal(int fanIndex) {
        (void)fanIndex;
        return std::nullopt;
    }
    virtual std::optional<std::string> chargeLimitRefusal() { return std::nullopt; }
    // Whether a fan target the machine took may read back rounded (a driver's levels): the
    // read-back is then what the fan does, not a sign the write was lost.
    virtual bool takesRoundedFanTargets() const { return false; }

    virtual void beginUrgentFanRequest() {}
    virtual void endUrgentFanRequest() {}
};

}  // namespace quillmar::hardware
