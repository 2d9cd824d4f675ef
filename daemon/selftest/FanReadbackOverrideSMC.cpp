/*
 * Passes fan and charge commands straight to a shared sandbox and steps in only on the way back.
 * The two fan read-backs first ask the sandbox, then offer its answer to an override, whose reply
 * wins when it has one. Both charge switches end in the sandbox's one inhibit switch and cannot be
 * read back. The sandbox pointer is used unchecked by the forwarding calls, so it must not be
 * null.
 */
#include "daemon/selftest/FanReadbackOverrideSMC.h"

namespace quillmar::selftest {

FanReadbackOverrideSMC::FanReadbackOverrideSMC(std::shared_ptr<VirtualSMCSandbox> baseSandbox,
                                               ManualReadbackOverride manual, TargetReadbackOverride target)
    : base(std::move(baseSandbox)),
      manualReadbackOverride(std::move(manual)),
      targetReadbackOverride(std::move(target)) {}

bool FanReadbackOverrideSMC::setFanMode(int fanIndex, bool manual) {
    return base->setFanMode(fanIndex, manual);
}

bool FanReadbackOverrideSMC::setFanRPM(int fanIndex, int rpm) {
    return base->setFanRPM(fanIndex, rpm);
}

bool FanReadbackOverrideSMC::setBatteryChargeLimit(int percent) {
    return base->setBatteryChargeLimit(percent);
}

// Inverted on the way through: enabling charging clears the inhibit switch, disabling it sets the
// switch.
bool FanReadbackOverrideSMC::setChargingEnabled(bool enabled) {
    return base->setChargeInhibit(!enabled);
}

// Not inverted, and on the same switch as setChargingEnabled, so whichever of the two is called
// last decides its state.
bool FanReadbackOverrideSMC::setAdapterDischargeEnabled(bool enabled) {
    return base->setChargeInhibit(enabled);
}

bool FanReadbackOverrideSMC::setChargeIndicator(std::uint8_t) {
    return true;
}

std::optional<bool> FanReadbackOverrideSMC::readChargingEnabled() {
    return std::nullopt;
}

std::optional<bool> FanReadbackOverrideSMC::readAdapterDischargeEnabled() {
    return std::nullopt;
}

std::optional<bool> FanReadbackOverrideSMC::readFanManual(int fanIndex) {
    const auto readback = base->readFanManual(fanIndex);
    if (!manualReadbackOverride) return readback;
    const auto replaced = manualReadbackOverride(fanIndex, readback);
    // Tests whether an answer is present, not its value: an override returning false replaces a
    // true read-back. An override can therefore supply a missing read-back but cannot turn a
    // present one into an absent one.
    return replaced ? replaced : readback;
}

std::optional<int> FanReadbackOverrideSMC::readFanTargetRPM(int fanIndex) {
    const auto readback = base->readFanTargetRPM(fanIndex);
    if (!targetReadbackOverride) return readback;
    const auto replaced = targetReadbackOverride(fanIndex, readback);
    return replaced ? replaced : readback;
}

std::optional<int> FanReadbackOverrideSMC::readFanCount() {
    return base->readFanCount();
}

platform::SMCFanRange FanReadbackOverrideSMC::readFanRange(int fanIndex) {
    return base->readFanRange(fanIndex);
}

}  // namespace quillmar::selftest
