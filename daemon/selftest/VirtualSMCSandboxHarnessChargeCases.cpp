// Charge limits, safety drain, charge allow, deduplication, the charge indicator and the
// battery tool's physical read-back, on the charge limiter itself.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/selftest/HarnessCaseHelpers.h"
#include "daemon/selftest/SmokeChecks.h"
#include "daemon/selftest/VirtualSMCSandboxHarness.h"

namespace quillmar::selftest {
namespace {

using checks::count;
using checks::firstSucceeded;
using checks::flag;
using checks::lastSucceeded;
using checks::lastValue;
using checks::text;
using hardware::ChargeLimiter;
using H = VirtualSMCSandboxHarness;
using cases::battery;

// Two calls with equal arguments form the duplicate the limiter may skip; `force` asks it to write
// regardless. Many cases ignore the returned verdict and judge the sandbox's log instead, because
// a skipped duplicate also returns true.
bool enable(H& h, int limit, bool safetyDrain = false, bool force = false) {
    return h.limiter().enableLimit({.limit = limit,
                                    .mode = safetyDrain ? hardware::ChargeLimitRequest::Mode::safetyDrain
                                                        : hardware::ChargeLimitRequest::Mode::hold,
                                    .force = force});
}

// Compared just for order: a higher number after a call proves that the call published a result of
// its own, even if its content equals the previous one.
std::uint64_t applyGeneration(H& h) {
    return h.limiter().lastApplyWithGeneration().generation;
}

// Replaces the indicator write and counts its attempts; may refuse the first one.
std::shared_ptr<std::atomic<int>> installIndicatorCounter(H& h, bool failFirst) {
    // Shared between the hook and the caller, who reads the count after the limiter has used the
    // hook.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    h.limiter().changeTestHooks([&](hardware::ChargeLimiterTestHooks& hooks) {
        // Captures the counter by value, since the hook outlives this function; the enclosing
        // lambda may capture by reference because it is meant to run during the call.
        hooks.chargeIndicatorWriterOverride = [attempts, failFirst](std::uint8_t) {
            // The increment yields the number of this attempt, starting at 1. A refused attempt
            // counts as well, so with `failFirst` one failure and one good retry add up to 2.
            const int attempt = ++*attempts;
            return !(failFirst && attempt == 1);
        };
    });
    return attempts;
}

// Whoever installs the counter has to see to this call. BatteryToolSetup does it in its
// destructor; a case without that setup does it by hand.
void removeIndicatorWriter(H& h) {
    h.limiter().changeTestHooks(
        [](hardware::ChargeLimiterTestHooks& hooks) { hooks.chargeIndicatorWriterOverride = nullptr; });
}

// The battery-tool path with a runner that succeeds for every command (and records it when
// asked to), and a physical-state check the case controls.
class BatteryToolSetup {
public:
    // Does not install an indicator writer or clear the command state; the cases do both right
    // after construction. The writer has to be installed while the setup is alive, because the
    // destructor is what removes it.
    BatteryToolSetup(H& h, bool recording, std::function<bool()> stateHealthy) : h_(h) {
        // Copies of the pointers for the runner, so that it shares the line buffer and its mutex
        // without holding on to this object.
        auto lines = lines_;
        auto mutex = mutex_;
        h_.limiter().changeTestHooks(
            [&](hardware::ChargeLimiterTestHooks& hooks) {
                hooks.batteryCommandOverride = "/mock/battery";
                hooks.consoleUserOverride = "pellwick";
                hooks.userHomeOverride = "/tmp/quillmar-vcli";
                hooks.commandRunnerOverride = [lines, mutex, recording](const std::string& executable,
                                                                        const std::vector<std::string>& arguments) {
                    // Without recording the command still counts as run and lines() stays empty.
                    if (recording) {
                        std::string line = executable;
                        for (const auto& argument : arguments) line += " " + argument;
                        std::lock_guard guard(*mutex);
                        lines->push_back(std::move(line));
                    }
                    return true;
                };
                // Ignores which state the limiter wants confirmed: the case alone decides whether
                // the read-back matches. The callback is moved out of the constructor's parameter,
                // so this change function can be applied only once.
                hooks.batteryCLIStateOverride = [healthy = std::move(stateHealthy)](bool, bool) { return healthy(); };
            },
            ChargeLimiter::LastCommand::forget);
    }

    // Hooks go first, then the command state, so nothing learned through the mock tool is
    // remembered once the hooks are gone. The simulated battery is cleared here too, which spares
    // the cases that step.
    ~BatteryToolSetup() {
        h_.limiter().resetBatteryCommandRunnerForTesting();
        h_.limiter().changeTestHooks(
            [](hardware::ChargeLimiterTestHooks& hooks) { hooks.batteryCLIStateOverride = nullptr; });
        removeIndicatorWriter(h_);
        h_.limiter().resetCommandStateForTesting();
        h_.sensors().resetBatteryState();
    }

    // A copy would remove the hooks twice, the second time possibly under another case.
    BatteryToolSetup(const BatteryToolSetup&) = delete;
    BatteryToolSetup& operator=(const BatteryToolSetup&) = delete;

    // Has to be called before the setup goes out of scope; the cases copy the lines into a
    // variable outside the block.
    std::vector<std::string> lines() const {
        std::lock_guard guard(*mutex_);
        return *lines_;
    }

private:
    H& h_;
    std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};

// A case with its own sandbox on the charge limiter; `reset` also clears the command state
// first. The limiter and the faked battery are put back afterwards.
VirtualSMCSandboxResult ownChargeCase(H& h, const std::string& id, const std::string& title, const std::string& detail,
                                      bool resetCommandState, const std::function<bool(VirtualSMCSandbox&)>& prepare,
                                      const std::function<bool(VirtualSMCSandbox&)>& body) {
    auto sandbox = std::make_shared<VirtualSMCSandbox>();
    // Runs before the limiter sees the sandbox. Its return value is ignored, and an empty function
    // skips the step.
    if (prepare) prepare(*sandbox);
    h.limiter().setSMCForTesting(sandbox);
    // Without the reset the case starts from whatever command state the limiter holds at that
    // point. VSMC-01 runs that way.
    if (resetCommandState) h.limiter().resetCommandStateForTesting();
    const bool passed = body(*sandbox);
    // Built before the reset below, while the log and the unsafe events are exactly as the body
    // left them.
    VirtualSMCSandboxResult result{id, title, passed, detail, sandbox->writeLog, sandbox->unsafeEvents};
    h.limiter().resetSMCForTesting();
    h.sensors().resetBatteryState();
    return result;
}

std::string boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// Checks a safety stop whose charging registers verify while the indicator does not. The first
// enable must return false with status "partial", the identical second one must succeed, and the
// indicator must have been tried twice. If the limiter remembered the partial run as done, the
// retry would never reach the indicator.
VirtualSMCSandboxResult VirtualSMCSandboxHarness::thermalLockoutIndicatorFailureStaysPartial() {
    auto sandbox = std::make_shared<VirtualSMCSandbox>();
    limiter().setSMCForTesting(sandbox);
    // The failure comes from the writer hook and not from the sandbox's ACLC register, which
    // VSMC-01I covers.
    const auto attempts = installIndicatorCounter(*this, true);
    limiter().resetCommandStateForTesting();
    // With these readings the first result has to show `safety_yield_active` as true, which is
    // what sets this case apart from the plain indicator retry.
    battery(*this, 80, 46);
    const bool first = enable(*this, 80);
    // Read between the two calls, because the next enable replaces the published state.
    const auto firstResult = limiter().lastApplyState();
    const bool retry = enable(*this, 80);
    const auto retryResult = limiter().lastApplyState();
    const bool passed = !first && text(firstResult, "status") == "partial" &&
                        flag(firstResult, "safety_yield_active") == true &&
                        flag(firstResult, "physical_state_verified") == true &&
                        flag(firstResult, "charge_indicator_write_ok") == false && retry &&
                        text(retryResult, "status") == "success" && attempts->load() == 2;
    // Spells out the measured values, so a failing run shows which expectation broke. It is the
    // case's only trace, as the result carries no write log.
    const std::string detail = "first=" + boolText(first) + ", firstStatus=" + checks::describe(firstResult, "status") +
                               ", firstPhysical=" + checks::describe(firstResult, "physical_state_verified") +
                               ", firstIndicator=" + checks::describe(firstResult, "charge_indicator_write_ok") +
                               ", retry=" + boolText(retry) +
                               ", retryStatus=" + checks::describe(retryResult, "status") +
                               ", indicatorAttempts=" + std::to_string(attempts->load());
    // The case bypasses ownChargeCase, so it has to undo each of its steps itself: sandbox, writer
    // hook, command state and simulated battery.
    limiter().resetSMCForTesting();
    removeIndicatorWriter(*this);
    limiter().resetCommandStateForTesting();
    sensors().resetBatteryState();
    return {"VSMC-01IT", "Thermal lockout requires verified charge indicator", passed, detail, {}, {}};
}

// The first enable writes BCLM and then fails on CHTE; the second must send both again, giving two
// records of each. A signature remembered after the failure would leave one. ACLC appears once in
// total, so the run with the failed CHTE write does not touch the indicator.
VirtualSMCSandboxResult VirtualSMCSandboxHarness::chargeLimiterRetriesAfterInjectedCHTEFailure() {
    return ownChargeCase(
        *this, "VSMC-01", "CHTE injected failure is retried instead of signature-skipped",
        "BCLM/CHTE must not remember a duplicate signature unless both writes succeed.", false,
        [this](VirtualSMCSandbox& sandbox) {
            // Armed before the sandbox is installed, so the very first CHTE write the limiter
            // makes is the one that fails.
            sandbox.failNextWrites("CHTE", 1);
            battery(*this, 80);
            return true;
        },
        [this](VirtualSMCSandbox& sandbox) {
            enable(*this, 80);
            enable(*this, 80);
            const auto charging = sandbox.writes("CHTE");
            const auto indicator = sandbox.writes("ACLC");
            // The size checks come first and guard the indexing after them. At the end the battery
            // stands at its limit of 80, so charging must be off and the indicator at "03".
            return charging.size() == 2 && !charging[0].success && charging[1].success && count(sandbox, "BCLM") == 2 &&
                   indicator.size() == 1 && indicator[0].value == "03" && !sandbox.chargingEnabled &&
                   sandbox.batteryLimit == 80;
        });
}

// Injects the fault at the ACLC register itself, so the limiter's own indicator write is exercised
// instead of a hook. The expected log is one failed and one successful ACLC record, with the
// status going from "partial" to "success".
VirtualSMCSandboxResult VirtualSMCSandboxHarness::chargeIndicatorFailureRemainsPendingUntilRetry() {
    return ownChargeCase(
        *this, "VSMC-01I", "Charge indicator failure remains pending until verified retry",
        "Battery control must not report success until the MagSafe indicator write and readback succeed.", true,
        [this](VirtualSMCSandbox&) {
            battery(*this, 80);
            return true;
        },
        [this](VirtualSMCSandbox& sandbox) {
            // Only the indicator is made to fail; the charge registers accept their writes, so the
            // "partial" status can be put down to ACLC.
            sandbox.failNextWrites("ACLC", 1);
            const bool first = enable(*this, 80);
            const auto firstStatus = text(limiter().lastApplyState(), "status");
            const bool retry = enable(*this, 80);
            const auto retryStatus = text(limiter().lastApplyState(), "status");
            const auto indicator = sandbox.writes("ACLC");
            return !first && firstStatus == "partial" && retry && retryStatus == "success" && indicator.size() == 2 &&
                   !indicator[0].success && indicator[1].success;
        });
}

// The battery tool runs and its state verifies, so the refused indicator is the sole cause of the
// partial result. The operation name is checked as well: a failed indicator must not be published
// as an unavailable tool.
VirtualSMCSandboxResult VirtualSMCSandboxHarness::batteryCLIIndicatorFailureRetriesWithoutUnavailableOverwrite() {
    bool passed = false;
    std::vector<std::string> lines;
    {
        // The inner block ends the setup, and with it every hook, before the result is returned.
        // That is why `passed` and `lines` are declared outside.
        BatteryToolSetup setup(*this, true, [] { return true; });
        const auto attempts = installIndicatorCounter(*this, true);
        limiter().resetCommandStateForTesting();
        battery(*this, 80);
        const bool first = enable(*this, 80);
        const auto firstResult = limiter().lastApplyState();
        const bool retry = enable(*this, 80);
        const auto retryResult = limiter().lastApplyState();
        passed = !first && text(firstResult, "status") == "partial" &&
                 text(firstResult, "operation") != "battery_cli_unavailable" && retry &&
                 text(retryResult, "status") == "success" && attempts->load() == 2;
        lines = setup.lines();
    }
    return {"VSMC-01IC",
            "Battery CLI indicator partial retries without unavailable overwrite",
            passed,
            "A verified battery CLI state with a failed indicator stays partial, then succeeds on the identical retry.",
            checks::commandWrites(lines),
            {}};
}

// The tool's exit status is not enough for success. With the read-back unhealthy the first disable
// is partial; once it turns healthy the second succeeds. "maintain stop" must appear twice, and
// the indicator must be written once over both runs, so an unverified state does not earn an extra
// indicator write.
VirtualSMCSandboxResult VirtualSMCSandboxHarness::batteryCLIVanillaReadbackFailureRetries() {
    bool passed = false;
    std::vector<std::string> lines;
    {
        // Shared with the state hook, so the case can turn the read-back healthy between two calls
        // without installing the hook again.
        auto healthy = std::make_shared<std::atomic<bool>>(false);
        BatteryToolSetup setup(*this, true, [healthy] { return healthy->load(); });
        const auto attempts = installIndicatorCounter(*this, false);
        limiter().resetCommandStateForTesting();
        const bool first = limiter().disableLimit(true);
        const auto firstResult = limiter().lastApplyState();
        healthy->store(true);
        // Not forced, so the second "maintain stop" shows that the failed read-back kept the
        // command open. A forced call would have sent it anyway.
        const bool second = limiter().disableLimit(false);
        const auto secondResult = limiter().lastApplyState();
        lines = setup.lines();
        passed = !first && text(firstResult, "status") == "partial" &&
                 flag(firstResult, "physical_state_verified") == false && second &&
                 text(secondResult, "status") == "success" && flag(secondResult, "physical_state_verified") == true &&
                 checks::countLinesEqual(lines, "/mock/battery maintain stop") == 2 && attempts->load() == 1;
    }
    return {
        "VSMC-01IV",
        "Battery CLI vanilla waits for physical readback and retries",
        passed,
        "A successful maintain-stop process is partial until charging enabled and discharge disabled are read back.",
        checks::commandWrites(lines),
        {}};
}

// The same read-back fault on the enable path. At a battery level of 10 with a limit of 80 the
// safety yield must be reported as active even though its physical effect is not verified yet. The
// identical second request succeeds once the read-back turns healthy.
VirtualSMCSandboxResult VirtualSMCSandboxHarness::deepDischargeReadbackFailureStaysPartial() {
    bool passed = false;
    {
        auto healthy = std::make_shared<std::atomic<bool>>(false);
        // Recording is off, so this result lists no commands and is judged by the published states
        // and the indicator count.
        BatteryToolSetup setup(*this, false, [healthy] { return healthy->load(); });
        const auto attempts = installIndicatorCounter(*this, false);
        limiter().resetCommandStateForTesting();
        battery(*this, 10, 30);
        const bool first = enable(*this, 80);
        const auto firstResult = limiter().lastApplyState();
        healthy->store(true);
        const bool second = enable(*this, 80);
        const auto secondResult = limiter().lastApplyState();
        // One indicator attempt over both runs: together with the partial first status this keeps
        // the indicator tied to a verified charging state.
        passed = !first && text(firstResult, "status") == "partial" &&
                 flag(firstResult, "safety_yield_active") == true &&
                 flag(firstResult, "physical_state_verified") == false && second &&
                 text(secondResult, "status") == "success" && flag(secondResult, "physical_state_verified") == true &&
                 attempts->load() == 1;
    }
    return {"VSMC-01ID",
            "Deep-discharge safety yield requires physical restore readback",
            passed,
            "The safety policy remains active while a failed charging/discharge readback is published as partial and "
            "retried.",
            {},
            {}};
}

// Three calls must raise the generation three times: a first enable, a duplicate that is still
// healthy, and a forced one that fails. A skipped duplicate that published nothing would leave g2
// equal to g1, and a caller could then mistake an old result for its own.
VirtualSMCSandboxResult VirtualSMCSandboxHarness::chargeRestoreAttemptProducesFreshResult() {
    return ownChargeCase(
        *this, "VSMC-01R", "Every charge restore attempt publishes a fresh result",
        "Restore must distinguish a healthy duplicate from a fresh failed write instead of reading stale lastApply "
        "state.",
        true,
        [this](VirtualSMCSandbox&) {
            battery(*this, 80);
            return true;
        },
        [this](VirtualSMCSandbox& sandbox) {
            const auto g0 = applyGeneration(*this);
            const bool a = enable(*this, 80);
            const auto g1 = applyGeneration(*this);
            const bool b = enable(*this, 80);
            const auto g2 = applyGeneration(*this);
            // Takes effect because the next enable is forced. An unforced duplicate would not
            // write CHTE, and the injected failure would stay unused.
            sandbox.failNextWrites("CHTE", 1);
            const bool c = enable(*this, 80, false, true);
            const auto g3 = applyGeneration(*this);
            const auto status = text(limiter().lastApplyState(), "status");
            return a && b && !c && g0 < g1 && g1 < g2 && g2 < g3 && status == "partial";
        });
}

// Of the three disables, the two unforced ones account for one write per register and the forced
// one adds another: 1 + 0 + 1 = 2 for both CHTE and BCLM. Three would mean the duplicate was not
// skipped, one that `force` had no effect.
VirtualSMCSandboxResult VirtualSMCSandboxHarness::lowBatteryForcedDisableBypassesDuplicateSignature() {
    auto sandbox = std::make_shared<VirtualSMCSandbox>();
    limiter().setSMCForTesting(sandbox);
    limiter().disableLimit(false);
    limiter().disableLimit(false);
    limiter().disableLimit(true);
    const bool passed = count(*sandbox, "CHTE") == 2 && count(*sandbox, "BCLM") == 2 && sandbox->chargingEnabled &&
                        sandbox->batteryLimit == 100;
    VirtualSMCSandboxResult result{"VSMC-02",
                                   "Forced low-battery disable bypasses duplicate signature",
                                   passed,
                                   "The forced path must re-send BCLM/CHTE even after a previous successful disable.",
                                   sandbox->writeLog,
                                   sandbox->unsafeEvents};
    // No battery reading is simulated in this case, so there is none to put back.
    limiter().resetSMCForTesting();
    return result;
}

// Checks both the log and the fields. The last value in the log shows what was sent, and the log
// also holds failed attempts; the fields show that the write got through. Draining means charging
// off ("01000000") and adapter discharge on ("08") at the same time.
bool VirtualSMCSandboxHarness::chargeSafetyDrainWritesInhibit(VirtualSMCSandbox& sandbox) {
    enable(*this, 80, true);
    return lastValue(sandbox, "BCLM") == "80" && lastValue(sandbox, "CHTE") == "01000000" &&
           lastValue(sandbox, "CHIE") == "08" && lastValue(sandbox, "ACLC") == "01" && !sandbox.chargingEnabled &&
           sandbox.adapterDischargeEnabled;
}

// The counterpart of the drain: charging on ("00000000"), discharge off ("00") and the limit back
// at 100. A fresh sandbox already holds these field values, so the logged values are what prove
// that the writes took place.
bool VirtualSMCSandboxHarness::chargeAllowDisablesInhibitAndLimit(VirtualSMCSandbox& sandbox) {
    limiter().disableLimit(true);
    return lastValue(sandbox, "BCLM") == "100" && lastValue(sandbox, "CHTE") == "00000000" &&
           lastValue(sandbox, "CHIE") == "00" && lastValue(sandbox, "ACLC") == "04" && sandbox.chargingEnabled &&
           !sandbox.adapterDischargeEnabled;
}

// The same retry rule as for CHTE, with the fault on the limit register. One BCLM record instead
// of two would mean the failed enable had been remembered as done.
bool VirtualSMCSandboxHarness::bclmFailureRetriesInsteadOfSkipping(VirtualSMCSandbox& sandbox) {
    sandbox.failNextWrites("BCLM", 1);
    enable(*this, 75);
    enable(*this, 75);
    return count(sandbox, "BCLM") == 2 && firstSucceeded(sandbox, "BCLM") == false &&
           lastSucceeded(sandbox, "BCLM") == true;
}

// Skipping a duplicate covers BCLM and CHTE but not the indicator: ACLC is expected twice, with
// "03" at the end. Extending the skip to the indicator would break this count.
bool VirtualSMCSandboxHarness::successfulEnableIsDeduped(VirtualSMCSandbox& sandbox) {
    battery(*this, 80);
    enable(*this, 80);
    enable(*this, 80);
    return count(sandbox, "BCLM") == 1 && count(sandbox, "CHTE") == 1 && count(sandbox, "ACLC") == 2 &&
           lastValue(sandbox, "ACLC") == "03";
}

// Both requests ask for the same limit and differ in `force` alone, so the second pair of writes
// can come from nothing else.
bool VirtualSMCSandboxHarness::forcedEnableBypassesDuplicateSignature(VirtualSMCSandbox& sandbox) {
    enable(*this, 80);
    enable(*this, 80, false, true);
    return count(sandbox, "BCLM") == 2 && count(sandbox, "CHTE") == 2;
}

// A request of 150 has to arrive in BCLM as 100.
bool VirtualSMCSandboxHarness::clampHighChargeLimit(VirtualSMCSandbox& sandbox) {
    enable(*this, 150);
    return lastValue(sandbox, "BCLM") == "100";
}

// The lower bound is 1 and not 0, so -10 has to arrive in BCLM as 1.
bool VirtualSMCSandboxHarness::clampLowChargeLimit(VirtualSMCSandbox& sandbox) {
    enable(*this, -10);
    return lastValue(sandbox, "BCLM") == "1";
}

// Two failures are armed, one for each disable. Neither call is forced, so the second CHTE record
// exists because the first write failed. BCLM is also sent twice: a retry repeats the pair and not
// just the register that failed.
bool VirtualSMCSandboxHarness::chargeAllowCHTEFailureRetries(VirtualSMCSandbox& sandbox) {
    sandbox.failNextWrites("CHTE", 2);
    limiter().disableLimit(false);
    limiter().disableLimit(false);
    const auto charging = sandbox.writes("CHTE");
    const bool anyFailed = std::any_of(charging.begin(), charging.end(), [](const auto& w) { return !w.success; });
    return charging.size() == 2 && anyFailed && count(sandbox, "BCLM") == 2;
}

// Two forced disables give two writes per register, where two unforced ones would give one. No
// preparation is needed, hence the null argument.
VirtualSMCSandboxResult VirtualSMCSandboxHarness::repeatedForcedDisableWritesEveryTime() {
    const std::string title = "Repeated forced disable writes every time";
    return ownChargeCase(*this, "VSMC-27", title, title, true, nullptr, [this](VirtualSMCSandbox& sandbox) {
        limiter().disableLimit(true);
        limiter().disableLimit(true);
        return count(sandbox, "BCLM") == 2 && count(sandbox, "CHTE") == 2;
    });
}

// The battery stands at the limit of 80, so leaving the drain ends the adapter discharge (CHIE
// "00") while charging stays inhibited (CHTE "01000000"). The second enable is forced, so its
// writes do not depend on duplicate detection.
bool VirtualSMCSandboxHarness::safetyDrainFalseClearsPreviousInhibit(VirtualSMCSandbox& sandbox) {
    battery(*this, 80);
    enable(*this, 80, true);
    enable(*this, 80, false, true);
    sensors().resetBatteryState();
    return lastValue(sandbox, "CHTE") == "01000000" && lastValue(sandbox, "CHIE") == "00" &&
           !sandbox.adapterDischargeEnabled;
}

// Both enables are forced and their limits differ, so each is sure to write CHTE. The injected
// count of 1 is used up by the limit of 70, and the write for 71 must succeed.
bool VirtualSMCSandboxHarness::failureInjectionIsOneShot(VirtualSMCSandbox& sandbox) {
    sandbox.failNextWrites("CHTE", 1);
    enable(*this, 70, false, true);
    enable(*this, 71, false, true);
    return count(sandbox, "CHTE") == 2 && firstSucceeded(sandbox, "CHTE") == false &&
           lastSucceeded(sandbox, "CHTE") == true;
}

// A single enable without a retry. BCLM goes through and leaves 65 in its field, while the failed
// CHTE write must leave `chargingEnabled` at its initial true. A sandbox that stored the value of
// a failed write would hide partial failures from the other cases.
bool VirtualSMCSandboxHarness::chargePartialFailureKeepsRegisterState(VirtualSMCSandbox& sandbox) {
    sandbox.failNextWrites("CHTE", 1);
    enable(*this, 65, true);
    return sandbox.batteryLimit == 65 && sandbox.chargingEnabled;
}

}  // namespace quillmar::selftest
