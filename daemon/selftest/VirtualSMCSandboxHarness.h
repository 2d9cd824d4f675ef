#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/selftest/VirtualSMCSandbox.h"
#include "daemon/selftest/VirtualSMCSandboxResult.h"

namespace quillmar::selftest {

// The daemon's built-in self-test of its hardware-facing logic. It drives the daemon's real
// charge limiter, collision arbitrator, sensor helper and policy engine through their
// in-process testing hooks against virtual SMCs and recording command runners, one case after
// another, and removes every hook a case installed before the next one starts.
class VirtualSMCSandboxHarness {
public:
    // The command lines recorded so far, as a copy.
    using CommandSnapshot = std::function<std::vector<std::string>()>;
    using SandboxBody = std::function<bool(VirtualSMCSandbox&)>;
    using RecorderBody = std::function<bool(const CommandSnapshot&)>;
    using FanRecorderBody = std::function<bool(const CommandSnapshot&, VirtualSMCSandbox&)>;

    // Every case once, in the fixed run order. A failing case never stops the run.
    static std::vector<VirtualSMCSandboxResult> runSmoke();

    // Runs `body` with the charge limiter on a recording battery tool ("/mock/battery"), a
    // simulated sleep setting and a fresh sandbox behind the collision arbitrator; reports the
    // recorded command lines as "CMD<n>" writes.
    static VirtualSMCSandboxResult withBatteryCLIRecorder(const std::string& id, const std::string& title,
                                                          const RecorderBody& body);
    // The same, handing the sandbox to the body (and, with `injectChargeSMC`, also to the
    // charge limiter); reports the sandbox's writes followed by the command lines.
    static VirtualSMCSandboxResult withIsolatedFanRecorder(const std::string& id, const std::string& title,
                                                           bool injectChargeSMC, const FanRecorderBody& body);

    // A fresh sandbox behind the collision arbitrator for the body, removed afterwards.
    static VirtualSMCSandboxResult runArbitratorCase(const std::string& id, const std::string& title,
                                                     const SandboxBody& body);
    // A fresh sandbox behind the charge limiter with a clean command state for the body.
    static VirtualSMCSandboxResult runChargeCase(const std::string& id, const std::string& title,
                                                 const SandboxBody& body);

private:
    // Fan writes and arbitration.
    static bool applyFan(VirtualSMCSandbox& sandbox, int rpm);
    static VirtualSMCSandboxResult fanWriteMonitorFlagsOverMaxRPM();
    static VirtualSMCSandboxResult fanWriteMonitorFlagsNegativeRPM();
    static bool fanRPMAtMaxBoundaryIsAccepted(VirtualSMCSandbox& sandbox);
    static bool fanRPMAtMinBoundaryIsAccepted(VirtualSMCSandbox& sandbox);
    static bool fanRPMFailureReturnsPartial(VirtualSMCSandbox& sandbox);
    static bool fanModeFailureSkipsRPMWrite(VirtualSMCSandbox& sandbox);
    static VirtualSMCSandboxResult fanModeReadbackMismatchSkipsRPMWrite();
    static bool fanModeRawReadbackFixtures(VirtualSMCSandbox& sandbox);
    static VirtualSMCSandboxResult secondFanTargetReadbackMismatchReportsPartial();
    static bool oneFanTargetWritesOnlyReportedFan(VirtualSMCSandbox& sandbox);
    static bool invalidFanTargetIndexIsRejected(VirtualSMCSandbox& sandbox);
    static bool restoreFanAutoWithZeroFans(VirtualSMCSandbox& sandbox);
    static bool restoreFanAutoUsesOneFanCount(VirtualSMCSandbox& sandbox);
    static bool restoreFanAutoWritesBothFans(VirtualSMCSandbox& sandbox);
    static bool restoreFanAutoWithUnknownFanCount(VirtualSMCSandbox& sandbox);
    static bool restoreFanAutoRejectsInvalidFanCount(VirtualSMCSandbox& sandbox);
    static bool restoreFanAutoReportsFtstFailure(VirtualSMCSandbox& sandbox);
    static bool restoreFanAutoReportsPartialFailure(VirtualSMCSandbox& sandbox);
    static bool untrustedClientIsRejected(VirtualSMCSandbox& sandbox);
    static bool trustedClientWritesFanTarget(VirtualSMCSandbox& sandbox);
    static bool safetyRankWinsOverManualRank(VirtualSMCSandbox& sandbox);
    static bool suspendedArbitratorRejectsFanWrites(VirtualSMCSandbox& sandbox);
    static bool resumeArbitratorAllowsFanWrites(VirtualSMCSandbox& sandbox);
    static bool twoFanTargetsWriteBothFans(VirtualSMCSandbox& sandbox);
    static bool modeAutoDoesNotWriteRPM(VirtualSMCSandbox& sandbox);
    static bool injectedOverMaxRPMFailureKeepsUnsafeTrace(VirtualSMCSandbox& sandbox);
    static bool noFanTargetsIsNoOp(VirtualSMCSandbox& sandbox);

    // Charge control and the battery tool.
    static VirtualSMCSandboxResult thermalLockoutIndicatorFailureStaysPartial();
    static VirtualSMCSandboxResult chargeLimiterRetriesAfterInjectedCHTEFailure();
    static VirtualSMCSandboxResult chargeIndicatorFailureRemainsPendingUntilRetry();
    static VirtualSMCSandboxResult batteryCLIIndicatorFailureRetriesWithoutUnavailableOverwrite();
    static VirtualSMCSandboxResult batteryCLIVanillaReadbackFailureRetries();
    static VirtualSMCSandboxResult deepDischargeReadbackFailureStaysPartial();
    static VirtualSMCSandboxResult chargeRestoreAttemptProducesFreshResult();
    static VirtualSMCSandboxResult lowBatteryForcedDisableBypassesDuplicateSignature();
    static bool chargeSafetyDrainWritesInhibit(VirtualSMCSandbox& sandbox);
    static bool chargeAllowDisablesInhibitAndLimit(VirtualSMCSandbox& sandbox);
    static bool bclmFailureRetriesInsteadOfSkipping(VirtualSMCSandbox& sandbox);
    static bool successfulEnableIsDeduped(VirtualSMCSandbox& sandbox);
    static bool forcedEnableBypassesDuplicateSignature(VirtualSMCSandbox& sandbox);
    static bool clampHighChargeLimit(VirtualSMCSandbox& sandbox);
    static bool clampLowChargeLimit(VirtualSMCSandbox& sandbox);
    static bool chargeAllowCHTEFailureRetries(VirtualSMCSandbox& sandbox);
    static VirtualSMCSandboxResult repeatedForcedDisableWritesEveryTime();
    static bool safetyDrainFalseClearsPreviousInhibit(VirtualSMCSandbox& sandbox);
    static bool failureInjectionIsOneShot(VirtualSMCSandbox& sandbox);
    static bool chargePartialFailureKeepsRegisterState(VirtualSMCSandbox& sandbox);

    // Sensors and hardware capability.
    static VirtualSMCSandboxResult safeFanCapabilityMatrix();
    static VirtualSMCSandboxResult clamshellCapabilityMatrix();
    static VirtualSMCSandboxResult unsupportedBatteryControlFailsClosedWithoutReadback();
    static bool unsupportedBatteryUnverifiedRestorePreservesBasicStayAwake(const CommandSnapshot& commands,
                                                                           VirtualSMCSandbox& sandbox);
    static VirtualSMCSandboxResult cpuSensorValidationMatrix();
    static bool unverifiedCPUSensorRejectsManualFanWrite(VirtualSMCSandbox& sandbox);
    static VirtualSMCSandboxResult slowSensorBatchCannotRefreshCPUAge();

    // Battery helper incidents.
    static VirtualSMCSandboxResult batteryHelperTimeout();
    static VirtualSMCSandboxResult batteryHelperFailureVanillaFallback();
    static VirtualSMCSandboxResult batteryHelperIncidentLifecycle();
    static VirtualSMCSandboxResult batteryHelperIncidentSurvivesPartialAndRestore();
    static VirtualSMCSandboxResult batteryHelperAlertQueueRetriesUntilPersisted();

    // Generated groups.
    static VirtualSMCSandboxResult runSMCChargeCell(const std::string& id, const std::string& title,
                                                    const SandboxBody& body);
    static std::vector<VirtualSMCSandboxResult> generatedBatteryMatrix();
    static std::vector<VirtualSMCSandboxResult> generatedSafetyDrainSequenceMatrix();
    static std::vector<VirtualSMCSandboxResult> generatedBatteryCLICommandMatrix();
    static std::vector<VirtualSMCSandboxResult> generatedPolicyDrainTargetMatrix();
    static std::vector<VirtualSMCSandboxResult> generatedChargeProtectorPolicyMatrix();
    static std::vector<VirtualSMCSandboxResult> generatedHeatProtectionPolicyMatrix();
};

}  // namespace quillmar::selftest
