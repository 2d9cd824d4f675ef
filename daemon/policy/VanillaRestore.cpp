/*
 * Hands sleep, fans and charging back to the system's defaults and reports which of them did not
 * confirm it. A failure of one control does not keep perform from trying the next; the failures
 * collect in a list, and an empty list means the restore is verified. That result shapes the
 * event, the alert, the notice to the dead-man switch and the returned outcome. The incident flag
 * outlives the call, so repeated failures raise one critical alert until a restore is verified.
 */
#include "daemon/policy/VanillaRestore.h"

#include <vector>

#include "daemon/policy/ChargeControl.h"
#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/PolicyEventLog.h"
#include "daemon/policy/PowerReadings.h"
#include "daemon/policy/RestoreAlertSink.h"
#include "daemon/policy/SleepControl.h"

namespace quillmar::policy {
namespace {

std::string printedList(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + "]";
}

}  // namespace

VanillaRestore::VanillaRestore(Collaborators collaborators) : collaborators_(collaborators) {}

VanillaRestore::Outcome VanillaRestore::perform(const Request& request) {
    const std::string& reason = request.reason;
    const bool hasBattery = collaborators_.power.hasBattery();
    std::vector<std::string> attempted{"fan_auto"};
    // Without a battery, charging is neither listed as attempted nor able to fail the restore.
    if (hasBattery) attempted.push_back("charge_enable");
    attempted.push_back("sleep_enable");

    bool sleepOK = collaborators_.sleep.setSystemSleepDisabled(false);
    // When sleep was not held, a failed release is still accepted if the setting cannot be read
    // either. A setting that can be read keeps the failure, whichever value it shows.
    if (!sleepOK && !request.sleepHeld)
        sleepOK = releaseLeavesNothingHeld(false, false, collaborators_.sleep.readSystemSleepDisabled());
    // Each result goes into its own variable before any is judged, so a fan failure does not skip
    // the charge reset.
    const bool fansOK = collaborators_.arbitrator.restoreFansToAuto("policy_restore_auto");
    const bool chargeOK = !hasBattery || collaborators_.charge.disableLimit(request.forceChargeReset);

    std::vector<std::string> remaining;
    if (!sleepOK) remaining.push_back("sleep_enable");
    if (!fansOK) remaining.push_back("fan_auto");
    if (!chargeOK) remaining.push_back("charge_enable");
    const bool verified = remaining.empty();

    collaborators_.eventLog.recordRestoreEvent(
        reason, attempted, verified ? "success" : "partial", remaining,
        verified ? request.summary : "일부 하드웨어 제어가 macOS 기본값으로 복귀하지 못했습니다.");
    // A verified restore closes the incident even when this call asked for no alert, so the next
    // failure can raise a critical alert again.
    if (verified) incidentAlerted_.store(false);
    if (request.enqueueAlert) alert(reason, remaining);
    // A partial restore must not be reported as a completed fallback, so this depends on the empty
    // list.
    if (verified) collaborators_.deadManSwitch.didCompleteSafeFallback(reason);

    const std::string outcome = verified ? "verified" : "failed";
    collaborators_.eventLog.log(verified ? "INFO" : "ERROR", "Runtime hardware vanilla restore " + outcome + ": " +
                                                                 reason + ", remaining=" + printedList(remaining));
    collaborators_.console.log("PolicyEngine", "Runtime hardware vanilla restore " + outcome + " (" + reason + ")");
    // The fan result is returned separately because the fans may be back at automatic while sleep
    // or charging still fails.
    return {verified, fansOK};
}

void VanillaRestore::alert(const std::string& reason, const std::vector<std::string>& remaining) {
    // The incident flag does not limit this notice: each verified restore that asks for an alert
    // queues one.
    if (remaining.empty()) {
        collaborators_.alerts.enqueueSafeRestoreAlert(
            "warning", "Quillmar returned to macOS defaults",
            "Quillmar restored the supported runtime controls to macOS defaults. reason=" + reason);
        return;
    }
    // One critical alert per incident: the retries that follow every tick add nothing new.
    if (incidentAlerted_.exchange(true)) return;
    collaborators_.alerts.enqueueSafeRestoreAlert("critical", "Quillmar could not verify macOS defaults",
                                                  "Quillmar kept runtime ownership fenced because some controls did "
                                                  "not return to macOS defaults. reason=" +
                                                      reason + ", remaining=" + printedList(remaining));
}

}  // namespace quillmar::policy
