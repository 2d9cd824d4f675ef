// Cases that drive the policy engine's battery policy: the drain-target grid, the charge
// protector's bands and low-battery overrides, heat protection, and the return to defaults
// on hardware without battery control.
#include <chrono>
#include <cstdio>
#include <string>

#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/PowerPolicyState.h"
#include "daemon/selftest/HarnessCaseHelpers.h"
#include "daemon/selftest/SmokeChecks.h"
#include "daemon/selftest/VirtualSMCSandboxHarness.h"
#include "platform/core/Clock.h"

namespace quillmar::selftest {
namespace {

using checks::anyLineContains;
using checks::anyLineEquals;
using checks::flag;
using checks::lastValue;
using checks::text;
using checks::toolLines;
using hardware::ChargeLimiter;
using platform::Clock;
using Lines = std::vector<std::string>;
using H = VirtualSMCSandboxHarness;
using cases::battery;
using cases::caseID;

Clock::WallTime now() {
    return platform::SystemClock::shared().now();
}

// Sets the battery policy in one step; fields not named here keep their defaults. Heat protection
// is off unless asked for, so a case is not steered by it by accident.
void policyFor(H& h, int limit, bool protector, bool safetyDrain, bool heat = false) {
    h.engine().setBatteryPolicyForTesting(
        {.enabled = true, .limit = limit, .chargeProtector = protector, .heat = heat, .safetyDrain = safetyDrain});
}

// Puts the protector straight into a given phase, without running a charge cycle to get there.
// `startedAt` is the time the drop began, which the ten-minute cases move into the past.
void protectorState(H& h, bool armed, bool dropping, std::optional<Clock::WallTime> startedAt) {
    h.engine().setChargeProtectorStateForTesting({.armed = armed, .dropping = dropping, .dropStartedAt = startedAt});
}

// One battery tick exactly as the policy loop runs it.
void tick(H& h) {
    // The snapshot is taken at this moment, so battery level, policy and protector state must be
    // set before the tick.
    h.engine().manageBattery(h.engine().takeSnapshot());
}

// Builds the exact tool lines a case expects, in order: {"75", "80"} becomes "/mock/battery
// maintain 75" and then "/mock/battery maintain 80". Compared with ==, it also rules out extra
// requests and a trailing --force-discharge.
Lines maintain(std::initializer_list<const char*> arguments) {
    Lines lines;
    for (const char* argument : arguments) lines.push_back(std::string("/mock/battery maintain ") + argument);
    return lines;
}

// Stricter than noDrain below, which lets "charging on" pass.
bool noChargeToggle(const Lines& lines) {
    return !anyLineContains(lines,
                            {"/mock/battery charging on", "/mock/battery charging off", "/mock/battery discharge "});
}

bool noDrain(const Lines& lines) {
    return !anyLineContains(lines, {"/mock/battery charging off", "/mock/battery discharge "});
}

// The latch the engine keeps while it holds the machine at vanilla for a low battery.
bool lowBatteryVanillaLatched(H& h) {
    return h.engine().batteryRuntimeState().lowBatteryVanillaActive;
}

// The time is passed in, so a case can place calls in the past without waiting. A true answer
// covers holding an existing vanilla state as well as entering it, as VSMC-77C2 shows, so it does
// not prove that anything was written.
bool enforceLowBattery(H& h, bool externalPower, Clock::WallTime at) {
    return h.engine().enforceLowBatteryVanillaIfNeeded(h.engine().takeSnapshot(), externalPower, at);
}

// The sleep cut-off band: policy with the drain on, an armed and dropping protector, and sleep
// prevention on with a 30 % cut-off, battery at `percent`.
void lowBatteryBand(H& h, int percent) {
    // Without a client lease the engine never reloads the stored settings here: a case must
    // not read or apply settings it did not set.
    h.engine().invalidateAppLeaseForRuntimeTransition();
    // With the 30 % cut-off set below, the cases expect this on battery power: 28 enters vanilla,
    // 29 does not enter but keeps a state already entered, and 31 or 32 does not enter.
    battery(h, percent);
    policyFor(h, 80, true, true);
    protectorState(h, true, true, now());
    h.engine().setSystemSleepPolicyForTesting(true, 30);
}

// False for a missing key as well as for a false flag. isFalse is likewise false for a missing
// key, so the two are not opposites and a case must pick the one it means.
bool isTrue(const nlohmann::json& state, const char* key) {
    return flag(state, key) == true;
}
bool isFalse(const nlohmann::json& state, const char* key) {
    return flag(state, key) == false;
}

}  // namespace

// Runs a forced return to defaults on a machine that has no battery control and cannot read its
// charging state back. The reset must report failure, yet sleep prevention must still work
// afterwards, and the battery tool and charging keys must stay untouched.
bool VirtualSMCSandboxHarness::unsupportedBatteryUnverifiedRestorePreservesBasicStayAwake(
    const CommandSnapshot& commands, VirtualSMCSandbox& sandbox) {
    // The local name hides the method from here on, even within its own initializer, hence
    // `this->`.
    auto& limiter = this->limiter();
    limiter.setBatteryControlSupportedForTesting(false);
    battery(*this, 80);
    sandbox.fanCount = 2;
    // With both readbacks gone, the reset has no way to confirm the charging state, which is what
    // should make it unverified.
    sandbox.chargingReadbackAvailable = false;
    sandbox.adapterDischargeReadbackAvailable = false;

    const bool verified =
        engine().resetToVanilla("virtual unsupported battery unverified restore", {.forceHardwareVerification = true});
    // Taken before sleep prevention is switched on, so that the state judged is the one the reset
    // left.
    const auto apply = limiter.lastApplyState();
    const auto payload = policy::PowerPolicyState::responsePayload(engine().powerPolicyState(), apply);
    const auto outcome = engine().updateSystemSleepDisabled({.enabled = true, .batteryCutoffPercent = 30});
    const auto state = engine().powerPolicyState();
    const auto lines = commands();
    // Removes the override, so later cases see the normal support detection again.
    limiter.setBatteryControlSupportedForTesting(std::nullopt);
    // Switching sleep prevention counts as a client request and opens a lease; end it so that
    // no later case runs with a lease it did not ask for.
    engine().invalidateAppLeaseForRuntimeTransition();

    const bool anyToolLine = !toolLines(lines).empty();
    // Both pmset lines are required, 0 for released sleep and 1 for the later request, but their
    // order is not judged. The three key checks make sure that no charging write was tried on
    // hardware that does not support it.
    return !verified && text(apply, "status") == "error" &&
           text(apply, "error_code") == "ERR_UNSUPPORTED_HARDWARE_VANILLA_UNVERIFIED" &&
           text(payload, "status") == "error" && outcome.applied && outcome.effectiveEnabled &&
           isTrue(state, "system_sleep_disabled_by_quillmar") && anyLineEquals(lines, "/mock/pmset disablesleep 0") &&
           anyLineEquals(lines, "/mock/pmset disablesleep 1") && !anyToolLine && sandbox.writes("BCLM").empty() &&
           sandbox.writes("CHTE").empty() && sandbox.writes("CHIE").empty();
}

// Works out the drain target for a grid of limits by making the battery hot, running one tick and
// reading the number out of the tool request. Each row becomes one result of its own, with the
// number found and the number expected.
std::vector<VirtualSMCSandboxResult> VirtualSMCSandboxHarness::generatedPolicyDrainTargetMatrix() {
    struct Row {
        int limit;
        bool protector;
        int drop;
        int expected;
    };
    // The expected value is the limit, held to at most 100, minus 5 with the protector on: 80
    // gives 75, and 120 becomes 100 and gives 95. Without the protector 80 stays 80, and -10 ends
    // at the lowest value, 1.
    const Row rows[] = {{80, true, 5, 75},   {80, false, 5, 80},  {50, true, 20, 45}, {50, true, 99, 45},
                        {100, true, 10, 95}, {120, true, 10, 95}, {-10, true, 5, 1}};
    std::vector<VirtualSMCSandboxResult> results;
    // Seven rows use numbers 62 to 68; the next matrix starts at 69, so an added row would collide
    // with it.
    int number = 62;
    for (const auto& row : rows) {
        const std::string title = "Policy safety drain target limit " + std::to_string(row.limit) + " protector " +
                                  (row.protector ? "true" : "false") + " drop " + std::to_string(row.drop);
        // The engine's own block limit, read from the one drain request a hot battery makes it
        // send, rather than a copy of the rule kept here.
        std::optional<int> actual;
        // The recorder's own result is dropped. It serves to capture the commands, and the result
        // reported for the row is built below from `actual`.
        withBatteryCLIRecorder(caseID(number), title, [&](const CommandSnapshot& commands) {
            // Charge 50 at 42.0 degrees: the temperature, together with `heat`, is what triggers
            // the request, even for rows whose limit lies above the charge.
            battery(*this, 50, 42.0);
            engine().setBatteryPolicyForTesting(
                {.enabled = true, .limit = row.limit, .chargeProtector = row.protector, .heat = true});
            tick(*this);
            const auto lines = toolLines(commands());
            int value = 0;
            // No tool line, more than one, or a line without a number at this place leaves
            // `actual` empty, and the row then fails with "none".
            if (lines.size() == 1 &&
                std::sscanf(lines[0].c_str(), "/mock/battery maintain %d --force-discharge", &value) == 1) {
                actual = value;
            }
            // Clears the hot reading, so that it cannot influence the next row.
            sensors().resetBatteryState();
            return actual.has_value();
        });
        const bool passed = actual == row.expected;
        const std::string actualText = actual ? std::to_string(*actual) : "none";
        // The number moves on here, after the title and the recorder have used it, so one row
        // keeps one id throughout.
        results.push_back({caseID(number++),
                           title,
                           passed,
                           "expected " + std::to_string(row.expected) + ", actual " + actualText,
                           {{"POLICY", actualText, passed, "expected-" + std::to_string(row.expected)}},
                           {}});
    }
    return results;
}

// Covers the charge protector in three groups: direct limiter calls, policy ticks judged by the
// exact tool requests, and the low-battery band judged by the engine's answer, latch and sleep
// commands. Results are added in the order the cases run.
std::vector<VirtualSMCSandboxResult> VirtualSMCSandboxHarness::generatedChargeProtectorPolicyMatrix() {
    std::vector<VirtualSMCSandboxResult> results;
    // Each body sets its state, acts, then judges the lines recorded so far.
    const auto run = [&](const char* id, const char* title, const std::function<void()>& act,
                         const std::function<bool(const Lines&)>& judge) {
        results.push_back(withBatteryCLIRecorder(id, title, [&](const CommandSnapshot& commands) {
            act();
            // Copied before the battery state is reset, so nothing the reset might cause is judged
            // as part of the case.
            const auto lines = commands();
            sensors().resetBatteryState();
            return judge(lines);
        }));
    };
    auto& limiter = this->limiter();

    run(
        "VSMC-69", "Battery CLI hold uses the production charge protector floor",
        [&] {
            battery(*this, 79, 30.0);
            // Goes to the limiter directly, without the policy engine. 75 is the floor for a
            // target of 80, and at 79 the hold must be sent as that floor.
            limiter.enableLimit({.limit = 75, .mode = hardware::ChargeLimitRequest::Mode::holdCharging, .force = true});
        },
        [](const Lines& lines) { return toolLines(lines) == maintain({"75"}); });
    run(
        "VSMC-70", "Battery CLI hold floor then resume target sequence",
        [&] {
            battery(*this, 79);
            limiter.enableLimit({.limit = 75, .mode = hardware::ChargeLimitRequest::Mode::holdCharging, .force = true});
            // Below the floor of 75, the point where charging may resume; the second request then
            // names the target, 80, and not the floor.
            battery(*this, 72);
            limiter.enableLimit({.limit = 80, .force = true});
        },
        [](const Lines& lines) {
            return toolLines(lines) == maintain({"75", "80"});
        });
    run(
        "VSMC-71", "Policy 2-percent hysteresis keeps 79 of 80 charging to target",
        [this] {
            // 79 is only 1 below the target, inside the 2-percent band, so the armed protector
            // must not start a drop and 80 is still requested.
            battery(*this, 79);
            policyFor(*this, 80, true, false);
            protectorState(*this, true, false, now());
            tick(*this);
        },
        [](const Lines& lines) { return toolLines(lines) == maintain({"80"}); });
    run(
        "VSMC-72", "Policy protector floor at 72 of 80 resumes charge to target",
        [this] {
            battery(*this, 72);
            policyFor(*this, 80, true, false);
            // The drop began just now, so the ten-minute wait cannot be what ends it: 72 lies
            // under the floor of 75, and that alone must bring the target back.
            protectorState(*this, false, true, now());
            tick(*this);
        },
        [](const Lines& lines) { return toolLines(lines) == maintain({"80"}) && noChargeToggle(lines); });
    run(
        "VSMC-73", "Policy below target without protector drop charges to target",
        [this] {
            // Same level as the case before but with no drop in progress; both must lead to the
            // same request.
            battery(*this, 72);
            policyFor(*this, 80, true, false);
            protectorState(*this, false, false, now());
            tick(*this);
        },
        [](const Lines& lines) { return toolLines(lines) == maintain({"80"}) && noChargeToggle(lines); });
    run(
        "VSMC-74", "Policy auto safety drain at 80 target resumes charge limit",
        [this] {
            // The charge already equals the limit, so there is nothing to drain: the exact match
            // allows a plain "maintain 80" and no --force-discharge.
            battery(*this, 80);
            policyFor(*this, 80, true, true);
            tick(*this);
        },
        [](const Lines& lines) { return toolLines(lines) == maintain({"80"}); });
    run(
        "VSMC-75", "Policy auto safety drain stops at its 80 target",
        [this] {
            // As in the previous case, but with the protector off, so the limit and not a floor
            // decides.
            battery(*this, 80);
            policyFor(*this, 80, false, true);
            tick(*this);
        },
        [](const Lines& lines) { return toolLines(lines) == maintain({"80"}); });
    run(
        "VSMC-76", "Policy auto safety drain target remains 80 after charge target raise",
        [this] {
            battery(*this, 80);
            // With the limit raised to 90, a charge of 80 lies below it. The request must follow
            // the new limit, and the enabled drain must add nothing.
            policyFor(*this, 90, false, true);
            tick(*this);
        },
        [](const Lines& lines) { return toolLines(lines) == maintain({"90"}); });
    run(
        "VSMC-77", "Policy low battery disables charge protector and charges target",
        [this] {
            battery(*this, 20);
            policyFor(*this, 80, true, false);
            // Armed and dropping at once, the state most in favour of holding the charge back; at
            // 20 % the target must still be requested.
            protectorState(*this, true, true, now());
            tick(*this);
        },
        [](const Lines& lines) { return toolLines(lines) == maintain({"80"}) && noDrain(lines); });

    results.push_back(withIsolatedFanRecorder(
        "VSMC-77B", "Sleep battery cutoff applies isolated full vanilla below cutoff", true,
        [this](const CommandSnapshot& commands, VirtualSMCSandbox& sandbox) {
            // 28 is two below the cut-off and, with no external power, the level at which the
            // engine gives up its own settings.
            lowBatteryBand(*this, 28);
            enforceLowBattery(*this, false, now());
            const auto state = engine().powerPolicyState();
            const auto lines = commands();
            // Checked from three sides: the engine's state shows its features off, the sandbox
            // reads back charging on, discharge off and both fans automatic, and the command log
            // shows sleep released. The last test makes sure that no real battery tool path was
            // called.
            return isTrue(state, "hardware_fallback_active") && isFalse(state, "charge_limit_enabled") &&
                   isFalse(state, "safety_drain_enabled") && isFalse(state, "system_sleep_disabled_by_quillmar") &&
                   sandbox.readChargingEnabled() == std::optional<bool>(true) &&
                   sandbox.readAdapterDischargeEnabled() == std::optional<bool>(false) &&
                   sandbox.readFanManual(0) == std::optional<bool>(false) &&
                   sandbox.readFanManual(1) == std::optional<bool>(false) &&
                   anyLineEquals(lines, "/mock/pmset disablesleep 0") &&
                   !anyLineContains(lines, {"/usr/local/quillmar/battery", "/usr/local/bin/battery",
                                            "/usr/local/co.tervund.battery/battery"});
        }));

    // The remaining points of the low-battery band, each judged on the engine's own decision
    // (its answer, its latch and whether it wrote anything) inside an isolated recorder.
    results.push_back(
        withIsolatedFanRecorder("VSMC-77C", "Sleep battery cutoff minus one remains allowed before vanilla", true,
                                [this](const CommandSnapshot& commands, VirtualSMCSandbox& sandbox) {
                                    // One below the cut-off is not enough to enter. Together with
                                    // the next case this gives a gap between entering and leaving,
                                    // so a level wavering around one value does not switch the
                                    // state back and forth.
                                    lowBatteryBand(*this, 29);
                                    const bool acted = enforceLowBattery(*this, false, now());
                                    return !acted && !lowBatteryVanillaLatched(*this) && sandbox.writeLog.empty() &&
                                           !anyLineEquals(commands(), "/mock/pmset disablesleep 0");
                                }));
    results.push_back(withIsolatedFanRecorder(
        "VSMC-77C2", "Sleep battery cutoff minus one keeps an existing vanilla state", true,
        [this](const CommandSnapshot& commands, VirtualSMCSandbox&) {
            lowBatteryBand(*this, 28);
            const bool entered = enforceLowBattery(*this, false, now()) && lowBatteryVanillaLatched(*this);
            // Counted after the first call and compared again after the second: holding the state
            // must not release sleep a second time.
            const auto sleepReleases = checks::countLinesEqual(commands(), "/mock/pmset disablesleep 0");
            // At 29 a fresh engine would not enter vanilla, as the case before shows, so a true
            // answer here comes from the state already held.
            battery(*this, 29);
            const bool held = enforceLowBattery(*this, false, now()) && lowBatteryVanillaLatched(*this);
            return entered && held && sleepReleases == 1 &&
                   checks::countLinesEqual(commands(), "/mock/pmset disablesleep 0") == sleepReleases;
        }));
    results.push_back(withIsolatedFanRecorder("VSMC-77D", "External power restores low-battery user settings", true,
                                              [this](const CommandSnapshot& commands, VirtualSMCSandbox& sandbox) {
                                                  // On external power a battery below the cut-off keeps the user's
                                                  // settings: no vanilla.
                                                  lowBatteryBand(*this, 28);
                                                  // Same level as VSMC-77B; the external power flag is
                                                  // the one thing that differs, and it must keep the
                                                  // engine from acting.
                                                  const bool acted = enforceLowBattery(*this, true, now());
                                                  const auto state = engine().powerPolicyState();
                                                  return !acted && !lowBatteryVanillaLatched(*this) &&
                                                         isFalse(state, "hardware_fallback_active") &&
                                                         isTrue(state, "system_sleep_disabled_by_quillmar") &&
                                                         sandbox.writeLog.empty() &&
                                                         !anyLineEquals(commands(), "/mock/pmset disablesleep 0");
                                              }));
    {
        // The engine's grace rule itself: power last seen at 1,000 s counts until 1,300 s
        // inclusive, and never for a time before the sighting.
        const Clock::WallTime seen{std::chrono::seconds(1000)};
        // A call with `connected` true records the sighting; one with false asks whether the last
        // sighting still counts.
        const auto grace = [&](bool connected, Clock::WallTime at) {
            return engine().updateExternalPowerGrace(connected, at);
        };
        // Has to come first, because the later answers are measured from this sighting. They must
        // not renew it: if the call at 299 s did, 301 s would still count.
        const bool atSighting = grace(true, seen);
        const bool within = grace(false, seen + std::chrono::seconds(299));
        const bool boundary = grace(false, seen + std::chrono::seconds(300));
        const bool expired = grace(false, seen + std::chrono::seconds(301));
        const bool future = grace(false, seen - std::chrono::seconds(1));
        engine().setSystemSleepPolicyForTesting(false, 30);  // forgets the sighting again
        const bool passed = atSighting && within && boundary && !expired && !future;
        const std::string title = "Recent external power remains valid for five minutes";
        // The title doubles as the detail text, and with no recorder involved there are no writes
        // or unsafe events to attach.
        results.push_back({"VSMC-77E", title, passed, title, {}, {}});
    }
    results.push_back(withIsolatedFanRecorder("VSMC-77F", "Expired power grace returns below-cutoff battery to vanilla",
                                              true, [this](const CommandSnapshot& commands, VirtualSMCSandbox&) {
                                                  lowBatteryBand(*this, 28);
                                                  const auto at = now();
                                                  // The first call is placed 400 s in the past with
                                                  // power connected, which records the sighting and
                                                  // must not act. The second has no power and comes
                                                  // 400 s later, beyond the 300 s of grace, so the
                                                  // engine must return to vanilla.
                                                  const bool heldByGrace =
                                                      !enforceLowBattery(*this, true, at - std::chrono::seconds(400)) &&
                                                      !lowBatteryVanillaLatched(*this);
                                                  const bool acted = enforceLowBattery(*this, false, at);
                                                  return heldByGrace && acted && lowBatteryVanillaLatched(*this) &&
                                                         anyLineEquals(commands(), "/mock/pmset disablesleep 0");
                                              }));
    results.push_back(withIsolatedFanRecorder(
        "VSMC-77G", "Battery above cutoff plus one restores persisted settings", true,
        [this](const CommandSnapshot& commands, VirtualSMCSandbox&) {
            // Above cut-off + 1 the engine leaves the vanilla band: no new return to defaults,
            // even while the latch waits for an authenticated client to restore its settings.
            lowBatteryBand(*this, 28);
            const bool entered = enforceLowBattery(*this, false, now()) && lowBatteryVanillaLatched(*this);
            const auto releases = checks::countLinesEqual(commands(), "/mock/pmset disablesleep 0");
            // 32 is two above the cut-off. The answer to the next call is ignored, since the latch
            // may still be waiting; the final count shows whether it sent a second release.
            battery(*this, 32);
            enforceLowBattery(*this, false, now());
            // Sets both policies again, so that the next two calls test whether vanilla is entered
            // afresh and not whether an old state is kept.
            engine().setBatteryPolicyForTesting({.enabled = true});
            engine().setSystemSleepPolicyForTesting(true, 30);
            battery(*this, 32);
            const bool freshAbove = !enforceLowBattery(*this, false, now());
            // 31 is the edge itself, one above the cut-off, and must not enter vanilla either.
            battery(*this, 31);
            const bool freshAtEdge = !enforceLowBattery(*this, false, now());
            // The count must still be 1 after four calls: the one at 28 released sleep, those at
            // 32, 32 and 31 added nothing.
            return entered && releases == 1 && freshAbove && freshAtEdge &&
                   checks::countLinesEqual(commands(), "/mock/pmset disablesleep 0") == releases;
        }));

    run(
        "VSMC-78", "Policy protector mid-band under 10 minutes keeps charging off",
        [this] {
            battery(*this, 77);
            policyFor(*this, 80, true, false);
            // 77 lies between the floor of 75 and the target of 80, where the age of the drop
            // decides. At 300 s it is under ten minutes, so the floor is kept.
            protectorState(*this, false, true, now() - std::chrono::seconds(300));
            tick(*this);
        },
        [](const Lines& lines) { return toolLines(lines) == maintain({"75"}); });
    run(
        "VSMC-79", "Policy protector mid-band after 10 minutes resumes charge",
        [this] {
            battery(*this, 77);
            policyFor(*this, 80, true, false);
            // 660 s is past the 600 s limit, so at the same 77 % the target is requested again.
            // The start time is the one difference from the case before.
            protectorState(*this, false, true, now() - std::chrono::seconds(660));
            tick(*this);
        },
        [](const Lines& lines) { return toolLines(lines) == maintain({"80"}) && noDrain(lines); });
    run(
        "VSMC-80", "Policy target reached enters power-only maintain path",
        [this] {
            battery(*this, 80);
            policyFor(*this, 80, true, false);
            // Neither armed nor dropping, with the target just reached: the tool is still told to
            // maintain 80, and no drain or charging stop may be sent.
            protectorState(*this, false, false, now());
            tick(*this);
        },
        [](const Lines& lines) { return toolLines(lines) == maintain({"80"}) && noDrain(lines); });
    run(
        "VSMC-81", "Policy low battery stops auto safety drain and charges target",
        [this] {
            battery(*this, 20);
            // The drain is on as well here, unlike in VSMC-77; the exact match shows that it adds
            // no --force-discharge at 20 %.
            policyFor(*this, 80, true, true);
            protectorState(*this, true, true, now());
            tick(*this);
        },
        [](const Lines& lines) { return toolLines(lines) == maintain({"80"}); });
    run(
        "VSMC-82", "Virtual charge reset stops battery maintainer",
        [&] {
            battery(*this, 77);
            // Calls the limiter directly. The stop line must be present, but other lines are
            // allowed beside it, so this is not an exact match; a discharge command is ruled out
            // separately.
            limiter.disableLimit(true);
        },
        [](const Lines& lines) {
            return anyLineEquals(lines, "/mock/battery maintain stop") &&
                   !anyLineContains(lines, {"/mock/battery discharge "});
        });
    return results;
}

// Two cases for a hot battery: the first checks the reaction to heat, the second the way back.
// Each one heats up by itself inside its own recorder, so neither depends on the other having run.
std::vector<VirtualSMCSandboxResult> VirtualSMCSandboxHarness::generatedHeatProtectionPolicyMatrix() {
    const auto heatUp = [this] {
        battery(*this, 80, 42.0);
        // Stamped with the current uptime, so that the reading counts as taken now.
        sensors().setCPUReading(55.0, "TPMP", platform::SystemClock::shared().uptime());
        // The safety drain stays off, so a forced discharge in these cases comes from heat
        // protection.
        policyFor(*this, 80, true, false, true);
        tick(*this);
    };
    // Reads the leading number of the last value written for a fan key. A missing or non-numeric
    // value counts as 0 and cannot pass as a raised speed.
    const auto fanTarget = [](VirtualSMCSandbox& sandbox, const std::string& key) {
        const auto value = lastValue(sandbox, key);
        int rpm = 0;
        if (value) std::sscanf(value->c_str(), "%d", &rpm);
        return rpm;
    };
    auto hot = withIsolatedFanRecorder(
        "VSMC-83", "Policy heat protection blocks charging and ramps fans", false,
        [&](const CommandSnapshot& commands, VirtualSMCSandbox& sandbox) {
            heatUp();
            // At a limit of 80 with the protector on, the blocked charge is sent as 75 with a
            // forced discharge. Both fans must be in manual mode and strictly above the minimum,
            // so a fan that was taken over but not sped up fails.
            const bool passed = toolLines(commands()) == maintain({"75 --force-discharge"}) &&
                                lastValue(sandbox, "F0Md") == "manual" && lastValue(sandbox, "F1Md") == "manual" &&
                                fanTarget(sandbox, "F0Tg") > sandbox.minFanRPM &&
                                fanTarget(sandbox, "F1Tg") > sandbox.minFanRPM;
            // The verdict is formed before the reset, which also keeps the hot reading away from
            // later cases.
            sensors().resetBatteryState();
            return passed;
        });
    auto cooled = withIsolatedFanRecorder(
        "VSMC-84", "Policy heat protection cool-down restores fans and resumes normal policy", false,
        [&](const CommandSnapshot& commands, VirtualSMCSandbox& sandbox) {
            heatUp();
            // Cooler and also below the floor of 75, so the normal policy has a clear answer:
            // charge to 80.
            battery(*this, 72, 35.0);
            tick(*this);
            // The fan checks look at the last value written, because manual mode from the hot
            // phase comes first in the log. The tool lines must show both phases in order, the
            // forced discharge and then the plain target.
            const bool passed = lastValue(sandbox, "F0Md") == "auto" && lastValue(sandbox, "F1Md") == "auto" &&
                                toolLines(commands()) == maintain({"75 --force-discharge", "80"});
            sensors().resetBatteryState();
            return passed;
        });
    return {std::move(hot), std::move(cooled)};
}

}  // namespace quillmar::selftest
