/*
 * Keeps the user's on/off choices while a return to defaults has them switched off in memory.
 * Suspending moves each choice into an optional and clears the live switch, releasing empties the
 * optional, and keepUserChoices puts the choices into a settings record in place of the cleared
 * switches. A filled optional is the only mark of a suspended switch, so the values in the record
 * stand wherever the optional is empty.
 */
#include "daemon/policy/SuspendedPolicySwitches.h"

namespace quillmar::policy {
namespace {

// Remembers the user's value the first time only: a second return to defaults finds the switch
// already off, and that is not the user's choice.
void suspendSwitch(std::optional<bool>& suspended, bool& inMemory, bool userValue) {
    if (!suspended) suspended = userValue;
    inMemory = false;
}

// The stored file wins over the remembered value: with true remembered and false in the file, the
// record gets false. A switch that is not suspended leaves the record alone.
void keep(const std::optional<bool>& suspended, bool& inRecord, const std::optional<bool>& stored) {
    if (suspended) inRecord = stored.value_or(*suspended);
}

// An absent file stays absent instead of turning into false, so that keep can fall back to the
// remembered value.
template <class T, class Get>
std::optional<bool> storedValue(const std::optional<T>& stored, Get get) {
    if (!stored) return std::nullopt;
    return get(*stored);
}

}  // namespace

void SuspendedPolicySwitches::suspend(PolicySnapshot& config,
                                      const std::optional<BatteryPolicyRestoreConfig>& fullCharge) {
    suspendSwitch(fanPolicy_, config.fanPolicyEnabled, config.fanPolicyEnabled);
    suspendSwitch(smartAppPreset_, config.smartAppPresetEnabled, config.smartAppPresetEnabled);
    // The battery limit and the safety drain take their value from the full-charge record when
    // there is one; the other four switches are read from the live configuration.
    suspendSwitch(batteryLimit_, config.isBatteryLimitEnabled,
                  fullCharge ? fullCharge->enabled : config.isBatteryLimitEnabled);
    suspendSwitch(chargeProtector_, config.chargeProtectorEnabled, config.chargeProtectorEnabled);
    suspendSwitch(heatProtection_, config.heatProtectionEnabled, config.heatProtectionEnabled);
    suspendSwitch(safetyDrain_, config.safetyDrainEnabled,
                  fullCharge ? fullCharge->safetyDrain : config.safetyDrainEnabled);
}

void SuspendedPolicySwitches::releaseFanSwitches() {
    fanPolicy_.reset();
    smartAppPreset_.reset();
}

// Each switch is released on its own, so an update that sets one leaves the others suspended.
void SuspendedPolicySwitches::releaseBatterySwitches(const BatteryConfigUpdate& update) {
    if (update.enabled) batteryLimit_.reset();
    if (update.chargeProtector) chargeProtector_.reset();
    if (update.heat) heatProtection_.reset();
    if (update.safetyDrain) safetyDrain_.reset();
}

void SuspendedPolicySwitches::keepUserChoices(store::QuillmarUserSettings& record,
                                              const std::optional<store::QuillmarUserSettings>& stored) const {
    using store::QuillmarUserSettings;
    // Copying the stored text preserves a mode that a single bool could not express. Without a
    // file, true becomes "manual curve" and false becomes "auto".
    if (fanPolicy_) {
        // The file keeps the mode as text; a switch remembered here is the curve or automatic.
        record.fan.mode = stored ? stored->fan.mode : (*fanPolicy_ ? "manual curve" : "auto");
    }
    keep(smartAppPreset_, record.fan.smartAppPreset,
         storedValue(stored, [](const QuillmarUserSettings& s) { return s.fan.smartAppPreset; }));
    keep(batteryLimit_, record.battery.limitEnabled,
         storedValue(stored, [](const QuillmarUserSettings& s) { return s.battery.limitEnabled; }));
    keep(chargeProtector_, record.battery.chargeProtectorEnabled,
         storedValue(stored, [](const QuillmarUserSettings& s) { return s.battery.chargeProtectorEnabled; }));
    keep(heatProtection_, record.battery.heatProtectionEnabled,
         storedValue(stored, [](const QuillmarUserSettings& s) { return s.battery.heatProtectionEnabled; }));
    keep(safetyDrain_, record.battery.safetyDrainEnabled,
         storedValue(stored, [](const QuillmarUserSettings& s) { return s.battery.safetyDrainEnabled; }));
}

}  // namespace quillmar::policy
