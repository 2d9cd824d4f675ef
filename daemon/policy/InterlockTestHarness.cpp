/*
 * Builds fixed contexts, runs each through the engine and records whether the decision was the
 * expected one. Each case edits its own copy of a quiet base context or of a sensor-fallback
 * context, so its expectation rests on those defaults as well as on the rules' limits. Tiers S and
 * A are written out one by one; B and C are generated by cycling through a short list of patterns.
 * The verdict compares the decision's id and action, while severity, fan duty and charge limit
 * stay unchecked.
 */
#include "daemon/policy/InterlockTestHarness.h"

#include <cstdio>
#include <functional>
#include <string>

namespace quillmar::policy {
namespace {

using A = InterlockAction;
using Edit = std::function<void(InterlockContext&)>;

// The context comes in by value, so the edit changes this case alone and the caller can start the
// next case from the same base.
InterlockTestCase makeCase(std::string id, std::string title, const char* tier, InterlockContext context,
                           const Edit& edit, A action, std::optional<std::string> decisionId) {
    edit(context);
    return {std::move(id), std::move(title), tier, std::move(context), action, std::move(decisionId)};
}

// The format must hold exactly one int conversion. The result is cut to 15 characters plus the
// terminator; "B-%02d" with 7 gives "B-07".
std::string numbered(const char* format, int i) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, i);
    return buffer;
}

// One shape of a numbered tier's cases: case i takes the pattern at i % (number of patterns), its
// title followed by its number.
struct NumberedPattern {
    const char* title;
    // Selects the starting context: the sensor-fallback one when true, the quiet base otherwise.
    bool fromFallback;
    // Receives the case number too, so that cases of one pattern can differ in their values.
    std::function<void(InterlockContext&, int i)> edit;
    A action;
    std::optional<std::string> decisionId;
};

// Numbers start at 1 while patterns are indexed from 0, so the first pattern serves the multiples
// of the pattern count: with five patterns, case 1 takes the second and case 5 the first. The list
// must not be empty, since its size is the divisor. Adding or reordering patterns shifts which
// case number gets which pattern.
std::vector<InterlockTestCase> numberedCases(const char* tier, int count, const std::vector<NumberedPattern>& patterns,
                                             const InterlockContext& base, const InterlockContext& fallback) {
    // The tier becomes part of a printf format, so it must not contain a percent sign.
    const std::string idFormat = std::string(tier) + "-%02d";
    std::vector<InterlockTestCase> cases;
    for (int i = 1; i <= count; ++i) {
        const auto& pattern = patterns[static_cast<std::size_t>(i) % patterns.size()];
        // The inner lambda holds the pattern and the number by reference, which works because
        // makeCase runs it before returning and does not keep it.
        cases.push_back(makeCase(
            numbered(idFormat.c_str(), i), pattern.title + (" " + std::to_string(i)), tier,
            pattern.fromFallback ? fallback : base, [&](InterlockContext& c) { pattern.edit(c, i); }, pattern.action,
            pattern.decisionId));
    }
    return cases;
}

// Everything firing at once, the worst case the hierarchy has to resolve.
void everythingFires(InterlockContext& c) {
    // CPU, battery, requests and memory each just reach their SCRAM condition, so the count is 4
    // where 2 would do. The fan target of 1400 with load 90 meets the process rule as well.
    c.cpuTemp = 105.0;
    c.batteryTemp = 51.0;
    c.fanRPM = 6000;
    c.fanTargetRPM = 1400;
    c.isClamshellClosed = true;
    c.isOnBattery = true;
    c.sleepAssertionOrphaned = true;
    c.xpcRequestsPerSecond = 26.0;
    c.daemonMemoryMB = 301.0;
    c.cpuLoadPercent = 90.0;
    c.sensorFallbackActive = true;
}

}  // namespace

// Both arguments are kept as references, so the engine and the clock must outlive the harness.
InterlockTestHarness::InterlockTestHarness(const InterlockEngine& engine, const platform::Clock& clock)
    : engine_(engine), clock_(clock) {}

// A context on which no rule fires. Cases rely on that: whatever fires afterwards comes from their
// own edit, so moving a default across a rule's limit would upset cases that never mention the
// field.
InterlockContext InterlockTestHarness::baseContext() const {
    InterlockContext c;
    c.timestamp = clock_.nowUnixSeconds();
    c.cpuTemp = 55.0;
    c.batteryTemp = 32.0;
    c.fanRPM = 2000;
    c.fanTargetRPM = 2000;
    c.chargeState = "charging";
    c.isClamshellClosed = false;
    c.isOnBattery = false;
    c.batteryPercent = 80;
    // External power is connected here, so the zero current and the 80 percent level keep the
    // external load rule quiet. A case that wants it must change both.
    c.batteryAmperage = 0.0;
    c.externalPowerConnected = true;
    c.sleepAssertionOrphaned = false;
    c.xpcRequestsPerSecond = 0.0;
    c.daemonMemoryMB = 60.0;
    c.cpuLoadPercent = 20.0;
    c.sensorFallbackActive = false;
    return c;
}

// The raised flag alone fires the blind fan rule. At the base load of 20 it asks for 50 percent
// duty.
InterlockContext InterlockTestHarness::fallbackContext() const {
    InterlockContext c = baseContext();
    c.cpuTemp = 0.0;
    // With no battery temperature, neither the battery thermal rule nor the SCRAM count can use
    // one.
    c.batteryTemp.reset();
    c.sensorFallbackActive = true;
    return c;
}

// The two starting contexts are built once per call and copied into the cases, so the cases
// sharing one also share its timestamp.
std::vector<InterlockTestCase> InterlockTestHarness::tierSCases() const {
    const auto base = baseContext();
    const auto fallback = fallbackContext();
    const char* t = "S";
    return {
        makeCase(
            "S-01", "Cold idle with high fan target does not map to a numbered plant interlock", t, base,
            [](auto& c) {
                // Nothing fires: the fan target of 6000 is far above the rejected band and the
                // load is 0.
                c.cpuTemp = 20.0;
                c.batteryTemp = 25.0;
                c.fanRPM = 6000;
                c.fanTargetRPM = 6000;
                c.chargeState = "notCharging";
                c.cpuLoadPercent = 0.0;
            },
            A::none, std::nullopt),
        makeCase(
            "S-02", "Battery thermal runaway blocks charge", t, base,
            [](auto& c) {
                c.cpuTemp = 70.0;
                // Above the charge limit of 45 but not above 50, so it blocks charging without
                // adding to the SCRAM count.
                c.batteryTemp = 50.0;
            },
            A::chargeBlock, "IL-01"),
        makeCase(
            "S-03", "Blind sensor plus load escalates fans", t, fallback,
            [](auto& c) {
                c.fanRPM = 1800;
                c.fanTargetRPM = 1800;
                c.chargeState = "unknown";
                // Above 80, so the rule asks for 100 percent duty. The duty is not part of the
                // verdict; only the id and action are.
                c.cpuLoadPercent = 90.0;
            },
            A::fanBlindMode, "IL-08"),
        makeCase(
            "S-04", "SCRAM: CPU 105C plus battery 51C", t, base,
            [](auto& c) {
                c.cpuTemp = 105.0;
                c.batteryTemp = 51.0;
            },
            A::scram, "IL-09"),
        makeCase(
            "S-05", "SCRAM: memory 301MB plus XPC flood", t, base,
            [](auto& c) {
                // Each value also fires a rule of its own, overload above 10 and memory above 200,
                // so the case also checks that SCRAM beats both.
                c.xpcRequestsPerSecond = 26.0;
                c.daemonMemoryMB = 301.0;
            },
            A::scram, "IL-09"),
        makeCase(
            "S-06", "Daemon memory over 200MB enters safe fallback", t, base, [](auto& c) { c.daemonMemoryMB = 201.0; },
            A::safeFallback, "IL-05"),
        makeCase(
            "S-07", "XPC overload above 10rps rejects request", t, base, [](auto& c) { c.xpcRequestsPerSecond = 11.0; },
            A::rejectRequest, "IL-04"),
        makeCase(
            "S-08", "Closed clamshell on battery restores fan auto", t, base,
            [](auto& c) {
                // External power stays marked as connected; the clamshell rule reads only these
                // two flags.
                c.isClamshellClosed = true;
                c.isOnBattery = true;
            },
            A::restoreFanAuto, "IL-02"),
        makeCase(
            "S-09", "Normal state does not trigger interlock", t, base, [](auto&) {}, A::none, std::nullopt),
        makeCase(
            "S-10", "CPU 104C alone remains below SCRAM threshold", t, base, [](auto& c) { c.cpuTemp = 104.0; },
            A::none, std::nullopt),
    };
}

// Covers values at or next to the limits, pairs of conditions that add up to SCRAM, and contexts
// where several rules fire and the priority decides.
std::vector<InterlockTestCase> InterlockTestHarness::tierACases() const {
    const auto base = baseContext();
    const auto fallback = fallbackContext();
    const char* t = "A";
    return {
        makeCase(
            "A-01", "Battery 46C blocks charge", t, base, [](auto& c) { c.batteryTemp = 46.0; }, A::chargeBlock,
            "IL-01"),
        makeCase(
            "A-02", "Battery 45C exact threshold does not trigger", t, base, [](auto& c) { c.batteryTemp = 45.0; },
            A::none, std::nullopt),
        makeCase(
            "A-03", "Sensor fallback with low load enters 50 percent blind mode", t, fallback, [](auto&) {},
            A::fanBlindMode, "IL-08"),
        makeCase(
            "A-04", "Sensor fallback disabled does not trigger", t, base,
            [](auto& c) {
                // Missing readings do not fire the blind fan rule by themselves; it looks only at
                // the fallback flag, which base leaves off.
                c.cpuTemp = 0.0;
                c.batteryTemp.reset();
            },
            A::none, std::nullopt),
        makeCase(
            "A-05", "High CPU load with 1400RPM target is rejected", t, base,
            [](auto& c) {
                // Both halves are needed: 1400 lies within 1 to 1499 and 81 is above 80.
                c.fanTargetRPM = 1400;
                c.cpuLoadPercent = 81.0;
            },
            A::rejectRequest, "IL-07"),
        makeCase(
            "A-06", "High CPU load with 1600RPM target is allowed", t, base,
            [](auto& c) {
                // Either value alone keeps the rule quiet: 1600 is above the band, and a load of
                // exactly 80 is not above the limit.
                c.fanTargetRPM = 1600;
                c.cpuLoadPercent = 80.0;
            },
            A::none, std::nullopt),
        makeCase(
            "A-07", "Closed clamshell on AC power does not trigger", t, base,
            [](auto& c) { c.isClamshellClosed = true; }, A::none, std::nullopt),
        makeCase(
            "A-08", "Single SCRAM condition does not trigger", t, base, [](auto& c) { c.cpuTemp = 105.0; }, A::none,
            std::nullopt),
        makeCase(
            "A-09", "Daemon memory 199MB stays below self-heal threshold", t, base,
            [](auto& c) { c.daemonMemoryMB = 199.0; }, A::none, std::nullopt),
        makeCase(
            "A-10", "XPC exactly 10rps stays below overload threshold", t, base,
            [](auto& c) { c.xpcRequestsPerSecond = 10.0; }, A::none, std::nullopt),
        makeCase(
            "A-11", "SCRAM: CPU plus memory runaway", t, base,
            [](auto& c) {
                c.cpuTemp = 105.0;
                c.daemonMemoryMB = 301.0;
            },
            A::scram, "IL-09"),
        makeCase(
            "A-12", "SCRAM: XPC flood plus battery thermal", t, base,
            [](auto& c) {
                c.batteryTemp = 51.0;
                c.xpcRequestsPerSecond = 26.0;
            },
            A::scram, "IL-09"),
        makeCase(
            "A-13", "Priority: IL-01 wins over process rejection", t, base,
            [](auto& c) {
                // The battery rule and the process rule both fire. No fixed pairing covers them,
                // so the result depends on their severities.
                c.batteryTemp = 46.0;
                c.fanTargetRPM = 1400;
                c.cpuLoadPercent = 81.0;
            },
            A::chargeBlock, "IL-01"),
        makeCase(
            "A-14", "Priority: IL-03 sleep assertion wins over IL-02", t, base,
            [](auto& c) {
                // Both rules fire and the fixed pairing picks IL-03 whatever the severities or the
                // order of comparison.
                c.isClamshellClosed = true;
                c.isOnBattery = true;
                c.sleepAssertionOrphaned = true;
            },
            A::releaseSleepAssertion, "IL-03"),
        makeCase("A-15", "Priority: IL-09 wins over every other rule", t, base, everythingFires, A::scram, "IL-09"),
        makeCase(
            "A-16", "Higher severity wins when multiple major rules trigger", t, base,
            [](auto& c) {
                // Another pair without a fixed pairing: 46 degrees fires IL-01 and 11 requests
                // fire IL-04, leaving the choice to severity.
                c.batteryTemp = 46.0;
                c.xpcRequestsPerSecond = 11.0;
            },
            A::chargeBlock, "IL-01"),
        makeCase(
            "A-17", "All interlocks active still resolves to SCRAM", t, base,
            [](auto& c) {
                // Has to run first, since it sets the sleep flag that the next line clears. The
                // four SCRAM conditions are untouched.
                everythingFires(c);
                c.sleepAssertionOrphaned = false;
            },
            A::scram, "IL-09"),
        makeCase(
            "A-18", "Nil battery temperature does not trigger battery thermal rule", t, base,
            [](auto& c) { c.batteryTemp.reset(); }, A::none, std::nullopt),
        makeCase(
            "A-19", "Fan target 0 with high load does not trigger process guard", t, base,
            [](auto& c) {
                // 0 falls below the rejected band of 1 to 1499, so even a load of 90 does not fire
                // the rule.
                c.fanTargetRPM = 0;
                c.cpuLoadPercent = 90.0;
            },
            A::none, std::nullopt),
        makeCase(
            "A-20", "Composite fallback and clamshell resolves by severity", t, fallback,
            [](auto& c) {
                // The fallback context already fires the blind fan rule, and these flags add the
                // clamshell rule. The inherited fan target of 2000 keeps the process rule out
                // despite the load of 90.
                c.isClamshellClosed = true;
                c.isOnBattery = true;
                c.cpuLoadPercent = 90.0;
            },
            A::restoreFanAuto, "IL-02"),
    };
}

// Thirty cases over five patterns give six of each. The overload pattern stays between 11 and 14
// requests, above the limit of 10 but well short of the SCRAM limit of 25.
std::vector<InterlockTestCase> InterlockTestHarness::tierBCases() const {
    return numberedCases(
        "B", 30,
        {
            {"XPC overload rejects burst", false, [](auto& c, int i) { c.xpcRequestsPerSecond = 11 + (i % 4); },
             A::rejectRequest, "IL-04"},
            {"External power drain releases charge limiter", false,
             [](auto& c, int i) {
                 // This pattern gets cases 1, 6, 11 and so on, so the level is 61 or 66, both
                 // within the rule's limit of 71.
                 c.batteryPercent = 60 + (i % 10);
                 c.batteryAmperage = -0.2;
             },
             A::chargeAllow, "IL-06"},
            {"External power stable does not trigger drain guard", false, [](auto& c, int) { c.batteryAmperage = 0.1; },
             A::none, std::nullopt},
            {"Process context rejects low fan target", false,
             [](auto& c, int i) {
                 // Cases 3 to 28 give targets from 1203 to 1228, all inside the rejected band.
                 c.fanTargetRPM = 1200 + i;
                 c.cpuLoadPercent = 85.0;
             },
             A::rejectRequest, "IL-07"},
            {"Sensor fallback enters blind mode", true,
             [](auto& c, int i) { c.cpuLoadPercent = i % 2 == 1 ? 20.0 : 90.0; }, A::fanBlindMode, "IL-08"},
        },
        baseContext(), fallbackContext());
}

// Forty cases over four patterns give ten of each; the first pattern takes cases 4, 8 and on to
// 40.
std::vector<InterlockTestCase> InterlockTestHarness::tierCCases() const {
    return numberedCases("C", 40,
                         {
                             {"Clamshell battery fan auto path", false,
                              [](auto& c, int) {
                                  c.isClamshellClosed = true;
                                  c.isOnBattery = true;
                              },
                              A::restoreFanAuto, "IL-02"},
                             {"Normal UI telemetry state", false,
                              [](auto& c, int i) {
                                  // CPU stays within 45 to 49 and battery within 30 to 32, so the
                                  // values vary from case to case without reaching a limit.
                                  c.cpuTemp = 45 + (i % 5);
                                  c.batteryTemp = 30 + (i % 3);
                                  c.fanRPM = 1800 + i;
                                  c.fanTargetRPM = 2200;
                              },
                              A::none, std::nullopt},
                             {"Battery nil on desktop-class path", false,
                              [](auto& c, int) {
                                  c.batteryTemp.reset();
                                  c.batteryPercent = 100;
                              },
                              A::none, std::nullopt},
                             {"Sleep assertion cleanup path", false,
                              [](auto& c, int) { c.sleepAssertionOrphaned = true; }, A::releaseSleepAssertion, "IL-03"},
                         },
                         baseContext(), fallbackContext());
}

// The id is checked only when one is expected, because different rules can ask for the same
// action: IL-04 and IL-07 both reject. With no id expected, a missing decision counts as the
// action none, so a rule that fires with another action fails the case.
bool InterlockTestHarness::matches(const InterlockTestCase& testCase,
                                   const std::optional<InterlockDecision>& decision) {
    if (testCase.expectedDecisionId && (!decision || decision->id != *testCase.expectedDecisionId)) return false;
    const InterlockAction action = decision ? decision->action : InterlockAction::none;
    return action == testCase.expectedAction;
}

// Results come back in the order of the cases, each with its own copy of the case, so they stay
// usable after the list is gone.
std::vector<InterlockTestHarness::Result> InterlockTestHarness::run(const std::vector<InterlockTestCase>& cases) const {
    std::vector<Result> results;
    results.reserve(cases.size());
    for (const auto& testCase : cases) {
        auto decision = engine_.evaluate(testCase.context);
        const bool passed = matches(testCase, decision);
        // The decision is moved away here, so the verdict has to be taken before this line.
        results.push_back({testCase, passed, std::move(decision)});
    }
    return results;
}

std::vector<InterlockTestHarness::Result> InterlockTestHarness::runSmoke() const {
    return run(tierSCases());
}

std::vector<InterlockTestHarness::Result> InterlockTestHarness::runFullSmoke() const {
    auto cases = tierSCases();
    // Appends A, B and C after S, giving 10 + 20 + 30 + 40 cases in tier order.
    for (auto&& more : {tierACases(), tierBCases(), tierCCases()}) cases.insert(cases.end(), more.begin(), more.end());
    return run(cases);
}

}  // namespace quillmar::policy
