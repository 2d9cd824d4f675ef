/*
 * Chooses the SMC the battery operations talk to and confirms switch changes by polling their
 * read-backs. The hooks are consulted at each call, so a replacement set between operations counts
 * from the next one.
 */
#include "daemon/hardware/ChargeSMCAccess.h"

#include "daemon/hardware/SMCControlling.h"

namespace quillmar::hardware {

SMCControlling& ChargeSMCAccess::smc() const {
    if (hooks_.smcOverride) return *hooks_.smcOverride;
    return machineSMC_;
}

bool ChargeSMCAccess::writeIndicator(const ChargeSwitches& switches) const {
    const std::uint8_t code = switches.indicatorCode();
    if (hooks_.chargeIndicatorWriterOverride) return hooks_.chargeIndicatorWriterOverride(code);
    return smc().setChargeIndicator(code);
}

bool ChargeSMCAccess::readsBack(const ChargeSwitches& expected) const {
    SMCControlling& current = smc();
    // A switch that cannot be read is an empty optional, which never equals a value, so it counts
    // as not confirmed.
    return current.readChargingEnabled() == std::optional<bool>(expected.chargingEnabled) &&
           current.readAdapterDischargeEnabled() == std::optional<bool>(expected.adapterDischarge);
}

bool ChargeSMCAccess::pollUntil(double seconds, const std::function<bool()>& verified) const {
    const double deadline = env_.clock->uptimeSeconds() + seconds;
    while (true) {
        if (verified()) return true;
        // The deadline is tested after the check, so `verified` runs at least once, even for 0
        // seconds.
        if (env_.clock->uptimeSeconds() >= deadline) return false;
        if (env_.sleep) env_.sleep(0.05);
    }
}

bool ChargeSMCAccess::pollVanilla() const {
    const ChargeSwitches vanilla;
    return pollUntil(1.0, [&] {
        if (hooks_.batteryCLIStateOverride) {
            // For the vanilla state the hook is asked with (false, false).
            return hooks_.batteryCLIStateOverride(!vanilla.chargingEnabled, vanilla.adapterDischarge);
        }
        return readsBack(vanilla);
    });
}

}  // namespace quillmar::hardware
