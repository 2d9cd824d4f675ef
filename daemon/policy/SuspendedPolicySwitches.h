#pragma once

#include <optional>

#include "daemon/policy/BatteryConfigUpdate.h"
#include "daemon/policy/BatteryPolicyRestoreConfig.h"
#include "daemon/policy/PolicySnapshot.h"
#include "daemon/store/QuillmarUserSettings.h"

namespace quillmar::policy {

// The on/off switches of the user's policy that a return to the system's defaults turns off in
// memory only, so that the next restore brings them back from the settings file. Until an
// update sets a switch again or the file is loaded, the switch in memory is not the user's
// choice, and every settings write keeps the user's value for it. Lives behind the
// configuration queue, in the configured policy.
class SuspendedPolicySwitches {
public:
    // Turns the switches off in `config`, remembering the user's value of each one that is not
    // suspended already (while a one-time full charge runs, the value it returns to).
    void suspend(PolicySnapshot& config, const std::optional<BatteryPolicyRestoreConfig>& fullCharge);
    // The user set these again: they are the user's choice once more.
    void releaseFanSwitches();
    void releaseBatterySwitches(const BatteryConfigUpdate& update);
    // The settings file was loaded: memory holds the user's choice again.
    void releaseAll() { *this = SuspendedPolicySwitches{}; }

    // Gives every suspended switch of `record` the user's value: the one in the stored file
    // when there is one, else the one remembered here.
    void keepUserChoices(store::QuillmarUserSettings& record,
                         const std::optional<store::QuillmarUserSettings>& stored) const;

private:
    std::optional<bool> fanPolicy_;
    std::optional<bool> smartAppPreset_;
    std::optional<bool> batteryLimit_;
    std::optional<bool> chargeProtector_;
    std::optional<bool> heatProtection_;
    std::optional<bool> safetyDrain_;
};

}  // namespace quillmar::policy
