#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/selftest/SelfTestGraph.h"
#include "daemon/selftest/VirtualSMCSandbox.h"
#include "daemon/selftest/VirtualSMCSandboxResult.h"

namespace quillmar::selftest {

// The daemon's built-in self-test of its hardware-facing logic. It drives the charge limiter,
// collision arbitrator and policy engine of its own graph (the daemon's classes, composed as
// the daemon composes them, over a sandbox machine) through their in-process testing hooks
// against virtual SMCs and recording command runners, one case after another, and removes
// every hook a case installed before the next one starts.
class VirtualSMCSandboxHarness {
public:
    // The command lines recorded so far, as a copy.
    using CommandSnapshot = std::function<std::vector<std::string>()>;
    using SandboxBody = std::function<bool(VirtualSMCSandbox&)>;
    using RecorderBody = std::function<bool(const CommandSnapshot&)>;
    using FanRecorderBody = std::function<bool(const CommandSnapshot&, VirtualSMCSandbox&)>;

    explicit VirtualSMCSandboxHarness(SelfTestGraph& graph) : graph_(graph) {}

    // Every case once, in the fixed run order. A failing case never stops the run.
    std::vector<VirtualSMCSandboxResult> runSmoke();

    // Runs `body` with the charge limiter on a recording battery tool ("/mock/battery"), a
    // simulated sleep setting and a fresh sandbox behind the collision arbitrator; reports the
    // recorded command lines as "CMD<n>" writes.
    VirtualSMCSandboxResult withBatteryCLIRecorder(const std::string& id, const std::string& title,
                                                   const RecorderBody& body);
    // The same, handing the sandbox to the body (and, with `injectChargeSMC`, also to the
    // charge limiter); reports the sandbox's writes followed by the command lines.
    VirtualSMCSandboxResult withIsolatedFanRecorder(const std::string& id, const std::string& title,
                                                    bool injectChargeSMC, const FanRecorderBody& body);

    // A fresh sandbox behind the collision arbitrator for the body, removed afterwards.
    VirtualSMCSandboxResult runArbitratorCase(const std::string& id, const std::string& title, const SandboxBody& body);
    // A fresh sandbox behind the charge limiter with a clean command state for the body.
    VirtualSMCSandboxResult runChargeCase(const std::string& id, const std::string& title, const SandboxBody& body);

    // The graph's parts the cases drive.
    hardware::ChargeLimiter& limiter() { return graph_.core().chargeLimiter(); }
    policy::CollisionArbitrator& arbitrator() { return graph_.core().arbitrator(); }
    policy::PolicyEngine& engine() { return graph_.core().engine(); }
    SandboxSensors& sensors() { return graph_.sensors(); }

private:
    // Fan writes and arbitration.
    bool applyFan(VirtualSMCSandbox& sandbox, int rpm);
    VirtualSMCSandboxResult fanWriteMonitorFlagsOverMaxRPM();
    VirtualSMCSandboxResult fanWriteMonitorFlagsNegativeRPM();
    bool fanRPMAtMaxBoundaryIsAccepted(VirtualSMCSandbox& sandbox);
    bool fanRPMAtMinBoundaryIsAccepted(VirtualSMCSandbox& sandbox);
    bool fanRPMFailureReturnsPartial(VirtualSMCSandbox& sandbox);
    bool fanModeFailureSkipsRPMWrite(VirtualSMCSandbox& sandbox);
    VirtualSMCSandboxResult fanModeReadbackMismatchSkipsRPMWrite();
    bool fanModeRawReadbackFixtures(VirtualSMCSandbox& sandbox);
    VirtualSMCSandboxResult secondFanTargetReadbackMismatchReportsPartial();
    bool oneFanTargetWritesOnlyReportedFan(VirtualSMCSandbox& sandbox);
    bool invalidFanTargetIndexIsRejected(VirtualSMCSandbox& sandbox);
    bool restoreFanAutoWithZeroFans(VirtualSMCSandbox& sandbox);
    bool restoreFanAutoUsesOneFanCount(VirtualSMCSandbox& sandbox);
    bool restoreFanAutoWritesBothFans(VirtualSMCSandbox& sandbox);
    bool restoreFanAutoWithUnknownFanCount(VirtualSMCSandbox& sandbox);
    bool restoreFanAutoRejectsInvalidFanCount(VirtualSMCSandbox& sandbox);
    bool restoreFanAutoReportsFtstFailure(VirtualSMCSandbox& sandbox);
    bool restoreFanAutoReportsPartialFailure(VirtualSMCSandbox& sandbox);
    bool untrustedClientIsRejected(VirtualSMCSandbox& sandbox);
    bool trustedClientWritesFanTarget(VirtualSMCSandbox& sandbox);
    bool safetyRankWinsOverManualRank(VirtualSMCSandbox& sandbox);
    bool suspendedArbitratorRejectsFanWrites(VirtualSMCSandbox& sandbox);
    bool resumeArbitratorAllowsFanWrites(VirtualSMCSandbox& sandbox);
    bool twoFanTargetsWriteBothFans(VirtualSMCSandbox& sandbox);
    bool modeAutoDoesNotWriteRPM(VirtualSMCSandbox& sandbox);
    bool injectedOverMaxRPMFailureKeepsUnsafeTrace(VirtualSMCSandbox& sandbox);
    bool noFanTargetsIsNoOp(VirtualSMCSandbox& sandbox);

    // Charge control and the battery tool.
    VirtualSMCSandboxResult thermalLockoutIndicatorFailureStaysPartial();
    VirtualSMCSandboxResult chargeLimiterRetriesAfterInjectedCHTEFailure();
    VirtualSMCSandboxResult chargeIndicatorFailureRemainsPendingUntilRetry();
    VirtualSMCSandboxResult batteryCLIIndicatorFailureRetriesWithoutUnavailableOverwrite();
    VirtualSMCSandboxResult batteryCLIVanillaReadbackFailureRetries();
    VirtualSMCSandboxResult deepDischargeReadbackFailureStaysPartial();
    VirtualSMCSandboxResult chargeRestoreAttemptProducesFreshResult();
    VirtualSMCSandboxResult lowBatteryForcedDisableBypassesDuplicateSignature();
    bool chargeSafetyDrainWritesInhibit(VirtualSMCSandbox& sandbox);
    bool chargeAllowDisablesInhibitAndLimit(VirtualSMCSandbox& sandbox);
    bool bclmFailureRetriesInsteadOfSkipping(VirtualSMCSandbox& sandbox);
    bool successfulEnableIsDeduped(VirtualSMCSandbox& sandbox);
    bool forcedEnableBypassesDuplicateSignature(VirtualSMCSandbox& sandbox);
    bool clampHighChargeLimit(VirtualSMCSandbox& sandbox);
    bool clampLowChargeLimit(VirtualSMCSandbox& sandbox);
    bool chargeAllowCHTEFailureRetries(VirtualSMCSandbox& sandbox);
    VirtualSMCSandboxResult repeatedForcedDisableWritesEveryTime();
    bool safetyDrainFalseClearsPreviousInhibit(VirtualSMCSandbox& sandbox);
    bool failureInjectionIsOneShot(VirtualSMCSandbox& sandbox);
    bool chargePartialFailureKeepsRegisterState(VirtualSMCSandbox& sandbox);

    // Sensors and hardware capability.
    VirtualSMCSandboxResult safeFanCapabilityMatrix();
    VirtualSMCSandboxResult clamshellCapabilityMatrix();
    VirtualSMCSandboxResult unsupportedBatteryControlFailsClosedWithoutReadback();
    bool unsupportedBatteryUnverifiedRestorePreservesBasicStayAwake(const CommandSnapshot& commands,
                                                                    VirtualSMCSandbox& sandbox);
    VirtualSMCSandboxResult cpuSensorValidationMatrix();
    bool unverifiedCPUSensorRejectsManualFanWrite(VirtualSMCSandbox& sandbox);
    VirtualSMCSandboxResult slowSensorBatchCannotRefreshCPUAge();

    // Battery helper incidents.
    VirtualSMCSandboxResult batteryHelperTimeout();
    VirtualSMCSandboxResult batteryHelperFailureVanillaFallback();
    VirtualSMCSandboxResult batteryHelperIncidentLifecycle();
    VirtualSMCSandboxResult batteryHelperIncidentSurvivesPartialAndRestore();
    VirtualSMCSandboxResult batteryHelperAlertQueueRetriesUntilPersisted();

    // Generated groups.
    std::vector<VirtualSMCSandboxResult> generatedBatteryMatrix();
    std::vector<VirtualSMCSandboxResult> generatedSafetyDrainSequenceMatrix();
    std::vector<VirtualSMCSandboxResult> generatedBatteryCLICommandMatrix();
    std::vector<VirtualSMCSandboxResult> generatedPolicyDrainTargetMatrix();
    std::vector<VirtualSMCSandboxResult> generatedChargeProtectorPolicyMatrix();
    std::vector<VirtualSMCSandboxResult> generatedHeatProtectionPolicyMatrix();

    SelfTestGraph& graph_;
};

}  // namespace quillmar::selftest
