/*
 * Returns the machine to the system's own control. resetToVanilla first switches the policies off
 * in memory, then performVanillaHardwareRestore hands sleep, fans and charging back and reports
 * what did not follow. Memory goes first so that a snapshot taken in between does not hold a
 * policy that is still switched on. At startup the stored settings are loaded and then held back
 * in the same way until the app is heard from.
 */
#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/PolicyEngine.h"

namespace quillmar::policy {
namespace {

// Gives ["fan_auto", "sleep_enable"] for two names and [] for none. Names are not escaped, so it
// suits plain ones like those used here.
std::string printedList(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + "]";
}

}  // namespace

bool PolicyEngine::resetToVanilla(const std::string& reason, bool forceHardwareVerification,
                                  bool restorePersistedSettingsAfterAuthenticatedHeartbeat) {
    configQueue_->sync([&] {
        // The persisted settings file stays as it is, so the user's policy survives for the
        // re-apply after the next authenticated heartbeat.
        if (restorePersistedSettingsAfterAuthenticatedHeartbeat) {
            requestPersistedRuntimeRestoreLocked(reason);
        } else {
            clearPersistedRuntimeRestoreRetryLocked();
        }
        // Only the switches are cleared. Curves, limits and systemSleepUserIntent keep their
        // values, so a settings write during the fallback does not lose them.
        config_.fanPolicyEnabled = false;
        config_.smartAppPresetEnabled = false;
        config_.isBatteryLimitEnabled = false;
        config_.chargeProtectorEnabled = false;
        config_.heatProtectionEnabled = false;
        config_.safetyDrainEnabled = false;
        config_.systemSleepDisabledByQuillmar = false;
        isChargeProtectorDropping_ = false;
        chargeProtectorArmedAtTarget_ = false;
        chargeProtectorDropStartedAt_.reset();
        safetyDrainAutoAboveTargetSince_.reset();
        isSafetyDrainActivelyBlocking_ = false;
        oneTimeFullChargeRestoreConfig_.reset();
        directFanOverrideActive_ = false;
        // persistUserSettings reads this flag and then keeps the stored switches instead of the
        // cleared ones above. It stays set even after a verified restore; a fully applied reload
        // clears it.
        fallback_.hardwareFallbackActive = true;
        fallback_.hardwareFallbackReason = reason;
    });
    const bool enqueueAlert = reason != "daemon startup";
    return performVanillaHardwareRestore(reason, "macOS 디폴트로 복귀했습니다.", enqueueAlert,
                                         forceHardwareVerification);
}

bool PolicyEngine::performVanillaHardwareRestore(const std::string& reason, const std::string& summary,
                                                 bool enqueueAlert, bool forceChargeReset) {
    const bool hasBattery = collaborators_.hasBattery && collaborators_.hasBattery();
    std::vector<std::string> attempted{"fan_auto"};
    if (hasBattery) attempted.push_back("charge_enable");
    attempted.push_back("sleep_enable");

    runtime_.lastFanPolicyEnabled = false;
    // Every control is attempted even when an earlier one failed.
    const bool sleepOK = collaborators_.setSystemSleepDisabled && collaborators_.setSystemSleepDisabled(false);
    const bool fansOK = collaborators_.arbitrator->restoreFansToAuto("policy_restore_auto");
    // A failed hand-over leaves this true, so the next tick with automatic intent tries the fans
    // again.
    runtime_.lastFanPolicyEnabled = !fansOK;
    // Without a battery the step counts as done, since there is no charge limit to lift.
    const bool chargeOK =
        !hasBattery || (collaborators_.disableChargeLimit && collaborators_.disableChargeLimit(forceChargeReset));

    std::vector<std::string> remaining;
    if (!sleepOK) remaining.push_back("sleep_enable");
    if (!fansOK) remaining.push_back("fan_auto");
    if (!chargeOK) remaining.push_back("charge_enable");
    // A missing sleep or charge callback was counted as a failure above, so the result is verified
    // only if each attempted step reported success.
    const bool verified = remaining.empty();

    if (collaborators_.eventLog) {
        collaborators_.eventLog->recordRestoreEvent(
            reason, attempted, verified ? "success" : "partial", remaining,
            verified ? summary : "일부 하드웨어 제어가 macOS 기본값으로 복귀하지 못했습니다.");
    }
    if (enqueueAlert && collaborators_.enqueueSafeRestoreAlert) {
        if (verified) {
            collaborators_.enqueueSafeRestoreAlert(
                "warning", "Quillmar returned to macOS defaults",
                "Quillmar restored the supported runtime controls to macOS defaults. reason=" + reason);
        } else {
            collaborators_.enqueueSafeRestoreAlert("critical", "Quillmar could not verify macOS defaults",
                                                   "Quillmar kept runtime ownership fenced because some controls did "
                                                   "not return to macOS defaults. reason=" +
                                                       reason + ", remaining=" + printedList(remaining));
        }
    }
    // Told only after a complete restore; with something remaining, the fallback must not be taken
    // as finished.
    if (verified && collaborators_.deadManSwitch) collaborators_.deadManSwitch->didCompleteSafeFallback(reason);

    const std::string outcome = verified ? "verified" : "failed";
    if (collaborators_.eventLog) {
        collaborators_.eventLog->log(verified ? "INFO" : "ERROR", "Runtime hardware vanilla restore " + outcome + ": " +
                                                                      reason + ", remaining=" + printedList(remaining));
    }
    print("Runtime hardware vanilla restore " + outcome + " (" + reason + ")");
    return verified;
}

void PolicyEngine::prepareForDaemonStartup() {
    // Load first, reset second: the load puts the stored switches into config_, and in the other
    // order they would stay on before the app has checked in. Passing false keeps the load from
    // counting as a heartbeat.
    loadPersistedUserSettings("daemon startup", false);
    resetToVanilla("daemon startup awaiting authenticated app heartbeat", true, true);
}

}  // namespace quillmar::policy
