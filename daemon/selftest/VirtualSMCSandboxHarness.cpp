// The run order and the environments every case runs in.
#include "daemon/selftest/VirtualSMCSandboxHarness.h"

#include <atomic>
#include <mutex>

#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/selftest/SmokeChecks.h"

namespace quillmar::selftest {
namespace {

using hardware::ChargeLimiter;

// Command lines the hooks of one environment record; hooks may run on a component's thread.
struct CommandRecord {
    // Needed because a hook may append on a component's thread while a case asks for a snapshot
    // from the harness's thread.
    std::mutex mutex;
    std::vector<std::string> lines;

    void append(std::string line) {
        std::lock_guard guard(mutex);
        lines.push_back(std::move(line));
    }
    // Copies under the lock, so a caller can walk the result at leisure; a line appended later
    // shows up in a new snapshot, not in this one.
    std::vector<std::string> snapshot() {
        std::lock_guard guard(mutex);
        return lines;
    }
};

// Joins with single spaces and no quoting, so "/mock/battery" with {"maintain", "stop"} becomes
// "/mock/battery maintain stop", the exact text the cases compare with. An argument that itself
// holds a space cannot be told from two arguments.
std::string joinCommand(const std::string& executable, const std::vector<std::string>& arguments) {
    std::string line = executable;
    for (const auto& argument : arguments) line += " " + argument;
    return line;
}

// Installs the recording battery tool, the simulated sleep setting and a sandbox on the
// harness's graph for one environment, and takes all of it away again.
class RecorderEnvironment {
public:
    // The hooks installed below capture shared pointers and never `this`. A hook that a component
    // still holds or runs after the destructor therefore keeps its record and sleep flag alive.
    RecorderEnvironment(VirtualSMCSandboxHarness& harness, bool injectChargeSMC)
        : harness_(harness),
          record_(std::make_shared<CommandRecord>()),
          sleepFlag_(std::make_shared<std::atomic<bool>>(false)),
          sandbox_(std::make_shared<VirtualSMCSandbox>()),
          injectChargeSMC_(injectChargeSMC) {
        // Done for every environment, whether or not the body is handed the sandbox, so that fan
        // writes made along the way land in memory.
        harness_.arbitrator().setSMCForTesting(sandbox_);
        auto& limiter = harness_.limiter();
        // Without the flag the limiter keeps the SMC it already had. The destructor tests the same
        // flag, so the two must stay in step.
        if (injectChargeSMC_) limiter.setSMCForTesting(sandbox_);

        // Local copies for the lambdas: naming the members inside them would capture `this`
        // instead of a share in the objects.
        auto record = record_;
        auto sleepFlag = sleepFlag_;
        // Stores the setting before logging it and reports success, so the reader below returns
        // whatever was last written: after a write of true it yields true. Until the first write
        // it yields false, never an empty value. The logged line is composed here from the flag,
        // as no command is run.
        harness_.sensors().setSleepWriter([record, sleepFlag](bool disabled) {
            sleepFlag->store(disabled);
            record->append(disabled ? "/mock/pmset disablesleep 1" : "/mock/pmset disablesleep 0");
            return true;
        });
        harness_.sensors().setSleepReader([sleepFlag]() -> std::optional<bool> { return sleepFlag->load(); });
        // This change passes `LastCommand::forget`, because the runner and the tool path are
        // swapped underneath the limiter; the two changes after it leave that argument out.
        limiter.changeTestHooks(
            [record](hardware::ChargeLimiterTestHooks& hooks) {
                hooks.batteryCommandOverride = "/mock/battery";
                hooks.consoleUserOverride = "pellwick";
                hooks.userHomeOverride = "/tmp/quillmar-vcli";
                // Every command succeeds. A case about a failing or hanging tool has to put its
                // own runner in place of this one.
                hooks.commandRunnerOverride = [record](const std::string& executable,
                                                       const std::vector<std::string>& arguments) {
                    record->append(joinCommand(executable, arguments));
                    return true;
                };
            },
            ChargeLimiter::LastCommand::forget);
        // Accepts each indicator code without passing it to the sandbox, so an indicator write
        // that goes through this hook leaves no record in the sandbox's log.
        limiter.changeTestHooks([](hardware::ChargeLimiterTestHooks& hooks) {
            hooks.chargeIndicatorWriterOverride = [](std::uint8_t) { return true; };
        });
        // Confirms whichever charging and discharge state it is asked about. A case about a failed
        // physical read-back has to replace it.
        limiter.changeTestHooks([](hardware::ChargeLimiterTestHooks& hooks) {
            hooks.batteryCLIStateOverride = [](bool, bool) { return true; };
        });
        // Comes last, so the body starts with a cleared command state under the complete set of
        // hooks.
        limiter.resetCommandStateForTesting();
    }

    // Runs after the result has been built from the record and the sandbox, and also when a body
    // leaves by an exception. A new hook added to the constructor needs its counterpart here, or
    // it stays active in the following cases.
    ~RecorderEnvironment() {
        auto& limiter = harness_.limiter();
        harness_.arbitrator().resetSMCForTesting();
        // Takes back just what this environment installed; otherwise the limiter's SMC is not its
        // to reset.
        if (injectChargeSMC_) limiter.resetSMCForTesting();
        harness_.sensors().setSleepWriter(nullptr);
        harness_.sensors().setSleepReader(nullptr);
        limiter.resetBatteryCommandRunnerForTesting();
        limiter.changeTestHooks(
            [](hardware::ChargeLimiterTestHooks& hooks) { hooks.chargeIndicatorWriterOverride = nullptr; });
        limiter.changeTestHooks(
            [](hardware::ChargeLimiterTestHooks& hooks) { hooks.batteryCLIStateOverride = nullptr; });
        // After the hooks are gone, so nothing the limiter remembered from mock commands can make
        // a later case skip a write as a duplicate.
        limiter.resetCommandStateForTesting();
        harness_.sensors().resetBatteryState();
        auto& engine = harness_.engine();
        // The constructor does not touch the engine. These three calls put back default policy and
        // protector values for bodies that changed them, so such a body needs no cleanup of its
        // own.
        engine.setBatteryPolicyForTesting({});
        engine.setChargeProtectorStateForTesting({});
        engine.setSystemSleepPolicyForTesting(false, 30);
    }

    // A copy would run the teardown a second time and could strip the hooks of an environment
    // installed in between.
    RecorderEnvironment(const RecorderEnvironment&) = delete;
    RecorderEnvironment& operator=(const RecorderEnvironment&) = delete;

    // The returned function shares ownership of the record, so it stays callable on its own and
    // sees lines added after it was made.
    VirtualSMCSandboxHarness::CommandSnapshot snapshot() const {
        auto record = record_;
        return [record] { return record->snapshot(); };
    }
    std::vector<std::string> lines() const { return record_->snapshot(); }
    // The environment keeps the sandbox alive; the reference must not be kept beyond it.
    VirtualSMCSandbox& sandbox() const { return *sandbox_; }

private:
    VirtualSMCSandboxHarness& harness_;
    std::shared_ptr<CommandRecord> record_;
    std::shared_ptr<std::atomic<bool>> sleepFlag_;
    std::shared_ptr<VirtualSMCSandbox> sandbox_;
    bool injectChargeSMC_;
};

// Uses the title as the detail text too. Cases that need a separate explanation or measured values
// in the detail build their result themselves.
VirtualSMCSandboxResult titled(const std::string& id, const std::string& title, bool passed,
                               std::vector<VirtualSMCWrite> writes = {}, std::vector<std::string> unsafeEvents = {}) {
    return {id, title, passed, title, std::move(writes), std::move(unsafeEvents)};
}

}  // namespace

VirtualSMCSandboxResult VirtualSMCSandboxHarness::withBatteryCLIRecorder(const std::string& id,
                                                                         const std::string& title,
                                                                         const RecorderBody& body) {
    // With false the charge limiter does not get the sandbox, and the sandbox's own log is left
    // out of the result: this form reports command lines alone.
    RecorderEnvironment environment(*this, false);
    const bool passed = body(environment.snapshot());
    // The lines are read after the body has finished and before `environment` is destroyed, so
    // they include everything the body caused up to its return.
    return titled(id, title, passed, checks::commandWrites(environment.lines()));
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::withIsolatedFanRecorder(const std::string& id,
                                                                          const std::string& title,
                                                                          bool injectChargeSMC,
                                                                          const FanRecorderBody& body) {
    RecorderEnvironment environment(*this, injectChargeSMC);
    auto& sandbox = environment.sandbox();
    const bool passed = body(environment.snapshot(), sandbox);
    // A copy taken without the lock, which the sandbox's rules allow once the body has returned.
    auto writes = sandbox.writeLog;
    // Command lines go after all sandbox writes, so the combined list does not show how the two
    // were interleaved in time. The temporary vector lives for the whole loop, which makes moving
    // its elements out valid.
    for (auto& write : checks::commandWrites(environment.lines())) writes.push_back(std::move(write));
    // Unsafe events are reported beside the verdict and do not change it: a body that expects an
    // over-max write passes with the event listed.
    return titled(id, title, passed, std::move(writes), sandbox.unsafeEvents);
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::runArbitratorCase(const std::string& id, const std::string& title,
                                                                    const SandboxBody& body) {
    auto sandbox = std::make_shared<VirtualSMCSandbox>();
    arbitrator().setSMCForTesting(sandbox);
    const bool passed = body(*sandbox);
    // The log is copied while this function still holds the sandbox. The local pointer also keeps
    // it valid for the body, whatever the arbitrator does with its own share.
    auto result = titled(id, title, passed, sandbox->writeLog, sandbox->unsafeEvents);
    arbitrator().resetSMCForTesting();
    return result;
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::runChargeCase(const std::string& id, const std::string& title,
                                                                const SandboxBody& body) {
    auto sandbox = std::make_shared<VirtualSMCSandbox>();
    limiter().setSMCForTesting(sandbox);
    // Clears what earlier cases left behind. The limiter skips an identical request that already
    // succeeded, so a remembered "limit 80" would swallow this body's first enable and leave the
    // log short.
    limiter().resetCommandStateForTesting();
    const bool passed = body(*sandbox);
    auto result = titled(id, title, passed, sandbox->writeLog, sandbox->unsafeEvents);
    limiter().resetSMCForTesting();
    // Charge bodies set a simulated battery level; without this the next case would start from it.
    sensors().resetBatteryState();
    return result;
}

// Cases come in three shapes: members that set up and report entirely by themselves, bool bodies
// wrapped by one of the two lambdas below, and groups that return several results. Results are
// collected in call order, and a false verdict is just stored, so the run goes on.
std::vector<VirtualSMCSandboxResult> VirtualSMCSandboxHarness::runSmoke() {
    using H = VirtualSMCSandboxHarness;
    using Body = bool (H::*)(VirtualSMCSandbox&);
    std::vector<VirtualSMCSandboxResult> results;
    // Turns a member-function pointer into a body. Capturing by reference is fine because
    // runArbitratorCase calls the body before it returns.
    const auto arbitratorCase = [&](const char* id, const char* title, Body body) {
        results.push_back(
            runArbitratorCase(id, title, [&](VirtualSMCSandbox& sandbox) { return (this->*body)(sandbox); }));
    };
    // The same for bodies that drive the charge limiter. Choosing the wrong wrapper puts the
    // sandbox behind the other component, and the body would then judge a log its own calls never
    // reached.
    const auto charge = [&](const char* id, const char* title, Body body) {
        results.push_back(runChargeCase(id, title, [&](VirtualSMCSandbox& sandbox) { return (this->*body)(sandbox); }));
    };

    results.push_back(thermalLockoutIndicatorFailureStaysPartial());
    results.push_back(chargeLimiterRetriesAfterInjectedCHTEFailure());
    results.push_back(chargeIndicatorFailureRemainsPendingUntilRetry());
    results.push_back(batteryCLIIndicatorFailureRetriesWithoutUnavailableOverwrite());
    results.push_back(batteryCLIVanillaReadbackFailureRetries());
    results.push_back(deepDischargeReadbackFailureStaysPartial());
    results.push_back(chargeRestoreAttemptProducesFreshResult());
    results.push_back(lowBatteryForcedDisableBypassesDuplicateSignature());
    results.push_back(fanWriteMonitorFlagsOverMaxRPM());
    results.push_back(fanWriteMonitorFlagsNegativeRPM());
    // Ids are labels and not positions: VSMC-08C1 runs before VSMC-08CI, and VSMC-09C0 before
    // VSMC-09. The order of these statements is the run order.
    arbitratorCase("VSMC-05", "Max-boundary fan RPM is accepted", &H::fanRPMAtMaxBoundaryIsAccepted);
    arbitratorCase("VSMC-06", "Min-boundary fan RPM is accepted", &H::fanRPMAtMinBoundaryIsAccepted);
    arbitratorCase("VSMC-07", "Fan mode success plus RPM failure returns partial", &H::fanRPMFailureReturnsPartial);
    arbitratorCase("VSMC-08", "Fan mode failure prevents target RPM write", &H::fanModeFailureSkipsRPMWrite);
    results.push_back(fanModeReadbackMismatchSkipsRPMWrite());
    arbitratorCase("VSMC-08M", "Raw fan modes 0 and 3 are automatic, 1 is manual, and unknown fails closed",
                   &H::fanModeRawReadbackFixtures);
    results.push_back(secondFanTargetReadbackMismatchReportsPartial());
    arbitratorCase("VSMC-08C1", "One-fan policy targets only the reported fan", &H::oneFanTargetWritesOnlyReportedFan);
    arbitratorCase("VSMC-08CI", "Fan targets outside FNum fail closed before writes",
                   &H::invalidFanTargetIndexIsRejected);
    results.push_back(safeFanCapabilityMatrix());
    results.push_back(clamshellCapabilityMatrix());
    results.push_back(unsupportedBatteryControlFailsClosedWithoutReadback());
    // This body takes both the command lines and the sandbox, which neither wrapper can pass. The
    // true also puts the charge limiter on the sandbox, so its charge writes and the arbitrator's
    // fan writes share one log.
    results.push_back(withIsolatedFanRecorder(
        "VSMC-08BR", "Unverified battery restore fails closed without blocking basic Stay Awake", true,
        [this](const CommandSnapshot& commands, VirtualSMCSandbox& sandbox) {
            return unsupportedBatteryUnverifiedRestorePreservesBasicStayAwake(commands, sandbox);
        }));
    results.push_back(cpuSensorValidationMatrix());
    arbitratorCase("VSMC-08TF", "Unverified CPU sensor rejects manual fan writes",
                   &H::unverifiedCPUSensorRejectsManualFanWrite);
    results.push_back(batteryHelperTimeout());
    results.push_back(batteryHelperFailureVanillaFallback());
    results.push_back(batteryHelperIncidentLifecycle());
    results.push_back(batteryHelperIncidentSurvivesPartialAndRestore());
    results.push_back(batteryHelperAlertQueueRetriesUntilPersisted());
    results.push_back(slowSensorBatchCannotRefreshCPUAge());
    arbitratorCase("VSMC-09C0", "Zero-fan Macs restore without invented fan writes", &H::restoreFanAutoWithZeroFans);
    arbitratorCase("VSMC-09C1", "One-fan Macs restore only the reported fan", &H::restoreFanAutoUsesOneFanCount);
    arbitratorCase("VSMC-09", "Restore fan auto writes both fan modes", &H::restoreFanAutoWritesBothFans);
    arbitratorCase("VSMC-09CU", "Unknown fan count fails closed without writes", &H::restoreFanAutoWithUnknownFanCount);
    arbitratorCase("VSMC-09CI", "Invalid fan counts fail closed without writes",
                   &H::restoreFanAutoRejectsInvalidFanCount);
    arbitratorCase("VSMC-09FT", "Ftst release failure keeps fan restore partial until retry",
                   &H::restoreFanAutoReportsFtstFailure);
    arbitratorCase("VSMC-10", "Restore fan auto retries a partial mode failure",
                   &H::restoreFanAutoReportsPartialFailure);
    charge("VSMC-11", "SafetyDrain writes charging disable and adapter discharge", &H::chargeSafetyDrainWritesInhibit);
    charge("VSMC-12", "Charge allow disables inhibit and restores 100 limit", &H::chargeAllowDisablesInhibitAndLimit);
    charge("VSMC-13", "BCLM injected failure is retried", &H::bclmFailureRetriesInsteadOfSkipping);
    charge("VSMC-14", "Successful enable duplicate is skipped", &H::successfulEnableIsDeduped);
    charge("VSMC-15", "Forced enable bypasses duplicate signature", &H::forcedEnableBypassesDuplicateSignature);
    charge("VSMC-16", "Charge limit clamps values above 100", &H::clampHighChargeLimit);
    charge("VSMC-17", "Charge limit clamps values below 1", &H::clampLowChargeLimit);
    charge("VSMC-18", "Charge allow CHTE failure is retried", &H::chargeAllowCHTEFailureRetries);
    arbitratorCase("VSMC-19", "Untrusted client identity is rejected before fan writes", &H::untrustedClientIsRejected);
    arbitratorCase("VSMC-20", "Trusted client identity writes fan target", &H::trustedClientWritesFanTarget);
    arbitratorCase("VSMC-21", "Safety rank wins over manual fan rank", &H::safetyRankWinsOverManualRank);
    arbitratorCase("VSMC-22", "Suspended arbitrator rejects fan writes", &H::suspendedArbitratorRejectsFanWrites);
    arbitratorCase("VSMC-23", "Resumed arbitrator allows fan writes", &H::resumeArbitratorAllowsFanWrites);
    arbitratorCase("VSMC-24", "Two fan targets write both fans", &H::twoFanTargetsWriteBothFans);
    arbitratorCase("VSMC-25", "Auto mode target does not write RPM", &H::modeAutoDoesNotWriteRPM);
    arbitratorCase("VSMC-26", "Injected over-max RPM failure keeps unsafe trace",
                   &H::injectedOverMaxRPMFailureKeepsUnsafeTrace);
    // VSMC-27 builds its own result, hence no wrapper although it is a charge case in the middle
    // of the others.
    results.push_back(repeatedForcedDisableWritesEveryTime());
    charge("VSMC-28", "SafetyDrain false clears previous inhibit", &H::safetyDrainFalseClearsPreviousInhibit);
    charge("VSMC-29", "Failure injection is one-shot", &H::failureInjectionIsOneShot);
    arbitratorCase("VSMC-30", "No fan targets is a no-op success", &H::noFanTargetsIsNoOp);
    charge("VSMC-31", "Charge partial failure does not update failed register state",
           &H::chargePartialFailureKeepsRegisterState);

    // The braced list compiles because all these members share one signature; a group with another
    // signature needs its own loop.
    for (auto group : {&H::generatedBatteryMatrix, &H::generatedSafetyDrainSequenceMatrix,
                       &H::generatedBatteryCLICommandMatrix, &H::generatedPolicyDrainTargetMatrix,
                       &H::generatedChargeProtectorPolicyMatrix, &H::generatedHeatProtectionPolicyMatrix}) {
        // The vector returned by the call lives until the inner loop ends, so its results can be
        // moved. A group that returns nothing adds nothing.
        for (auto& result : (this->*group)()) results.push_back(std::move(result));
    }
    return results;
}

}  // namespace quillmar::selftest
