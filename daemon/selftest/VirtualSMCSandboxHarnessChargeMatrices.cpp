// Generated grids over the charge limiter: plain limits and safety-drain sequences on the SMC
// path, and the command lines of the battery-tool path.
#include <memory>
#include <string>

#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/selftest/HarnessCaseHelpers.h"
#include "daemon/selftest/SmokeChecks.h"
#include "daemon/selftest/VirtualSMCSandboxHarness.h"

namespace quillmar::selftest {
namespace {

using cases::caseID;
using checks::anyLineContains;
using checks::anyLineEquals;
using checks::lastValue;
using checks::toolLines;
using hardware::ChargeLimiter;

// Builds three runs of numbered test cases by looping over fixed limits and driving the shared
// charge limiter in each case. The first two grids judge a virtual SMC by its last written key
// values and its charging flags, while the third judges the recorded command lines of the battery
// tool. Numbers run on from grid to grid: 32 to 36, 37 to 46 and 47 to 61. The start numbers are
// fixed by hand, so adding a limit to one of these arrays pushes that grid's last numbers into the
// next grid's range unless the later starts move too.
constexpr int kBatteryLimits[] = {50, 60, 70, 80, 90};
constexpr int kSafetyDrainSequenceLimits[] = {50, 75, 80, 90};
constexpr int kBatteryToolMaintainLimits[] = {50, 60, 70, 75, 80, 90, 100};
constexpr int kBatteryToolDrainLimits[] = {45, 70, 75, 80, 90};

std::string percent(int value) {
    return std::to_string(value) + "%";
}

// Fixes the mode to safetyDrain and sets force, so the cases differ only in the limit and in the
// order of calls.
bool drainOn(ChargeLimiter& limiter, int limit) {
    return limiter.enableLimit(
        {.limit = limit, .mode = hardware::ChargeLimitRequest::Mode::safetyDrain, .force = true});
}

bool forcedDisable(ChargeLimiter& limiter) {
    return limiter.disableLimit(true);
}

// Needs both halves to agree: the last values written for CHTE and CHIE, and the state the sandbox
// reached from them. Charging must be off while adapter discharge is on. The limit itself is not
// looked at, so callers check it separately.
bool isDrainOnly(VirtualSMCSandbox& sandbox) {
    return lastValue(sandbox, "CHTE") == "01000000" && lastValue(sandbox, "CHIE") == "08" && !sandbox.chargingEnabled &&
           sandbox.adapterDischargeEnabled;
}

// The exact reverse of isDrainOnly in all four conditions. A drain that was only half undone, say
// with charging back on but CHIE still at 08, satisfies neither check.
bool isVanilla(VirtualSMCSandbox& sandbox) {
    return lastValue(sandbox, "CHTE") == "00000000" && lastValue(sandbox, "CHIE") == "00" && sandbox.chargingEnabled &&
           !sandbox.adapterDischargeEnabled;
}

// SMC texts that would cut adapter input under a plain limit, or turn charging back on under
// a drain, if the battery-tool path ever issued them.
const std::initializer_list<std::string_view> kAdapterCutTexts = {"-k CHIE -w 08", "-k CH0I -w 01", "-k CH0J -w 01"};
// The CHTE text carries the same value that isVanilla expects on the SMC path; here it must not
// show up among the recorded commands. Both lists view string literals and sit at namespace scope,
// so their elements stay valid whenever a case body reads them.
const std::initializer_list<std::string_view> kChargingOnTexts = {"-k CHTE -w 00000000", "-k CH0B -w 00",
                                                                  "-k CH0C -w 00"};

}  // namespace

std::vector<VirtualSMCSandboxResult> VirtualSMCSandboxHarness::generatedBatteryMatrix() {
    std::vector<VirtualSMCSandboxResult> results;
    // Five limits give cases 32 to 36, ending just before the drain sequences start at 37.
    int number = 32;
    for (const int limit : kBatteryLimits) {
        results.push_back(runChargeCase(caseID(number++), "Battery limit matrix " + percent(limit) + " charge allow",
                                        [this, limit](VirtualSMCSandbox& sandbox) {
                                            // Sent without force or an explicit mode, so this grid
                                            // exercises the request's defaults. The verdict comes
                                            // from the limit the sandbox ends up holding, not from
                                            // the call's result.
                                            limiter().enableLimit({.limit = limit});
                                            return sandbox.batteryLimit == limit;
                                        }));
    }
    return results;
}

std::vector<VirtualSMCSandboxResult> VirtualSMCSandboxHarness::generatedSafetyDrainSequenceMatrix() {
    std::vector<VirtualSMCSandboxResult> results;
    // Two loops of four limits and two single cases make ten, 37 to 46, just short of the command
    // grid's 47.
    int number = 37;
    for (const int limit : kSafetyDrainSequenceLimits) {
        results.push_back(runChargeCase(caseID(number++), "Charge limit OFF then SafetyDrain ON at " + percent(limit),
                                        [this, limit](VirtualSMCSandbox& sandbox) {
                                            // The disable comes first so that the drain has to
                                            // take hold on a limiter that was just switched off.
                                            forcedDisable(limiter());
                                            drainOn(limiter(), limit);
                                            // BCLM must carry the drain limit as decimal text,
                                            // "75" for 75, alongside the drain state.
                                            return lastValue(sandbox, "BCLM") == std::to_string(limit) &&
                                                   isDrainOnly(sandbox);
                                        }));
    }
    for (const int limit : kSafetyDrainSequenceLimits) {
        results.push_back(runChargeCase(caseID(number++),
                                        "SafetyDrain ON then OFF returns vanilla at " + percent(limit),
                                        [this, limit](VirtualSMCSandbox& sandbox) {
                                            // Mirror image of the loop above: the drain leaves
                                            // CHTE at 01000000 and CHIE at 08, so the disable must
                                            // write both back for isVanilla to hold. BCLM has to
                                            // return to 100 whatever limit the drain used.
                                            drainOn(limiter(), limit);
                                            forcedDisable(limiter());
                                            return lastValue(sandbox, "BCLM") == "100" && isVanilla(sandbox);
                                        }));
    }
    results.push_back(runChargeCase(caseID(number++), "Repeated SafetyDrain ON/OFF ends in vanilla",
                                    [this](VirtualSMCSandbox& sandbox) {
                                        // Three identical drains followed by a single disable: one
                                        // OFF must undo them all, so repeated ON requests may not
                                        // stack up.
                                        for (int i = 0; i < 3; ++i) drainOn(limiter(), 80);
                                        forcedDisable(limiter());
                                        return isVanilla(sandbox) && sandbox.batteryLimit == 100;
                                    }));
    results.push_back(runChargeCase(caseID(number++), "Repeated SafetyDrain ON remains drain-only",
                                    [this](VirtualSMCSandbox& sandbox) {
                                        // Same repetition without the disable. The second and
                                        // third request must leave the drain in force and the
                                        // limit at 80, not toggle it.
                                        for (int i = 0; i < 3; ++i) drainOn(limiter(), 80);
                                        return isDrainOnly(sandbox) && sandbox.batteryLimit == 80;
                                    }));
    return results;
}

std::vector<VirtualSMCSandboxResult> VirtualSMCSandboxHarness::generatedBatteryCLICommandMatrix() {
    std::vector<VirtualSMCSandboxResult> results;
    // Seven maintain limits take 47 to 53, five drain limits 54 to 58, and the three single cases
    // 59 to 61.
    int number = 47;
    for (const int limit : kBatteryToolMaintainLimits) {
        results.push_back(withBatteryCLIRecorder(caseID(number++), "Battery CLI maintain command " + percent(limit),
                                                 [this, limit](const CommandSnapshot& lines) {
                                                     limiter().enableLimit({.limit = limit, .force = true});
                                                     // The snapshot has to be taken after the limiter
                                                     // call, as the verdict rests on the commands that
                                                     // call produced.
                                                     const auto recorded = lines();
                                                     // Comparing whole vectors demands exactly one tool
                                                     // command with exactly this text, so a duplicate or
                                                     // an extra flag fails the case. A limit of 75 must
                                                     // give "/mock/battery maintain 75", and 100 is still
                                                     // sent as "maintain 100" rather than as a stop.
                                                     return toolLines(recorded) ==
                                                                std::vector<std::string>{"/mock/battery maintain " +
                                                                                         std::to_string(limit)} &&
                                                            !anyLineContains(recorded, kAdapterCutTexts);
                                                 }));
    }
    // Includes 45, lower than any limit in the other grids. It must reach the tool unchanged, as
    // "maintain 45 --force-discharge".
    for (const int limit : kBatteryToolDrainLimits) {
        results.push_back(withBatteryCLIRecorder(
            caseID(number++), "Battery CLI safety drain blocks adapter input at " + percent(limit),
            [this, limit](const CommandSnapshot& lines) {
                drainOn(limiter(), limit);
                const auto recorded = lines();
                return toolLines(recorded) == std::vector<std::string>{"/mock/battery maintain " +
                                                                       std::to_string(limit) + " --force-discharge"} &&
                       !anyLineContains(recorded, kChargingOnTexts);
            }));
    }
    results.push_back(withBatteryCLIRecorder(
        caseID(number++), "Battery CLI disable returns vanilla", [this](const CommandSnapshot& lines) {
            forcedDisable(limiter());
            const auto recorded = lines();
            // Looser than the equality checks around it: other lines may accompany the stop, as
            // long as none of them switches the adapter or charging on or starts a discharge by a
            // separate command.
            return anyLineEquals(recorded, "/mock/battery maintain stop") &&
                   !anyLineContains(
                       recorded, {"/mock/battery adapter on", "/mock/battery charging on", "/mock/battery discharge "});
        }));
    // Shared by the next two cases, which capture it by reference, so it must stay in scope until
    // both have run.
    const std::vector<std::string> pair = {"/mock/battery maintain 75 --force-discharge",
                                           "/mock/battery maintain stop"};
    results.push_back(
        withBatteryCLIRecorder(caseID(number++), "Battery CLI drain on/off sequence has no maintain conflict",
                               [this, &pair](const CommandSnapshot& lines) {
                                   drainOn(limiter(), 75);
                                   forcedDisable(limiter());
                                   const auto recorded = lines();
                                   // Order counts here: the drain command, then the stop, and
                                   // nothing else from the tool. The disable must also not turn
                                   // charging on through a direct SMC write.
                                   return toolLines(recorded) == pair && !anyLineContains(recorded, kChargingOnTexts);
                               }));
    results.push_back(withBatteryCLIRecorder(
        caseID(number++), "Battery CLI repeated toggles end with last command stop",
        [this, &pair](const CommandSnapshot& lines) {
            std::vector<std::string> expected;
            for (int i = 0; i < 3; ++i) {
                drainOn(limiter(), 75);
                forcedDisable(limiter());
                // Grows by one pair per round, to six lines after three rounds. A toggle that was
                // skipped as redundant or sent twice would break the match.
                expected.insert(expected.end(), pair.begin(), pair.end());
            }
            const auto recorded = lines();
            return toolLines(recorded) == expected && !anyLineContains(recorded, kChargingOnTexts);
        }));
    return results;
}

}  // namespace quillmar::selftest
