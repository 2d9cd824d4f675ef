/*
 * Checks the path from a set of machine readings to at most one interlock decision. A context goes
 * through the shared engine's evaluate, which returns nothing or the decision of the winning rule,
 * and the hierarchy is tested separately on hand-made pairs of decisions. Contexts and decisions
 * must also survive a trip through JSON, with absent readings left out and bad input refused. The
 * harness tests then run the built-in cases, which pair a context with an expected outcome, and
 * check their order, generated values and matching rule. Most contexts start from one quiet
 * baseline, so whatever fires comes from the readings a test changes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "daemon/policy/InterlockEngine.h"
#include "daemon/policy/InterlockHierarchy.h"
#include "daemon/policy/InterlockTestHarness.h"
#include "platform/core/Clock.h"

namespace quillmar::policy {
namespace {

// The baseline must fire no rule by itself: the rows below that expect no decision change a
// reading or two and rely on the rest staying silent. A value moved past a threshold here would
// break them all at once.
InterlockContext quietContext() {
    InterlockContext c;
    c.cpuTemp = 55.0;
    c.batteryTemp = 32.0;
    c.fanRPM = 2000;
    c.fanTargetRPM = 2000;
    c.chargeState = "charging";
    c.batteryPercent = 80;
    c.externalPowerConnected = true;
    c.daemonMemoryMB = 60.0;
    c.cpuLoadPercent = 20.0;
    return c;
}

// One row of the table: edit changes a fresh quiet context, and action is compared only when id is
// set.
struct Case {
    const char* name;
    std::function<void(InterlockContext&)> edit;
    std::optional<std::string> id;  // absent: no decision
    InterlockAction action = InterlockAction::none;
};

TEST(InterlockEngine, FiresEachRuleAtItsThresholdAndPicksTheWinner) {
    // Neighbouring rows sit on both sides of a limit: a battery at 45.0 stays silent and 46.0
    // fires IL-01, a drain at 71 % fires IL-06 and 72 % does not. The "over" rows meet two rules'
    // conditions at once and name the one that must win.
    const Case cases[] = {
        {"battery 45.0 is not above the limit", [](auto& c) { c.batteryTemp = 45.0; }, std::nullopt},
        {"battery 46.0", [](auto& c) { c.batteryTemp = 46.0; }, "IL-01", InterlockAction::chargeBlock},
        {"battery 50.0 is thermal but no SCRAM condition", [](auto& c) { c.batteryTemp = 50.0; }, "IL-01",
         InterlockAction::chargeBlock},
        {"xpc exactly 10", [](auto& c) { c.xpcRequestsPerSecond = 10.0; }, std::nullopt},
        {"xpc 11", [](auto& c) { c.xpcRequestsPerSecond = 11.0; }, "IL-04", InterlockAction::rejectRequest},
        {"memory 199", [](auto& c) { c.daemonMemoryMB = 199.0; }, std::nullopt},
        {"memory 201", [](auto& c) { c.daemonMemoryMB = 201.0; }, "IL-05", InterlockAction::safeFallback},
        {"cpu 105 alone", [](auto& c) { c.cpuTemp = 105.0; }, std::nullopt},
        {"cpu 105 and battery 51", [](auto& c) { c.cpuTemp = 105.0, c.batteryTemp = 51.0; }, "IL-09",
         InterlockAction::scram},
        {"memory 301 and xpc 26", [](auto& c) { c.daemonMemoryMB = 301.0, c.xpcRequestsPerSecond = 26.0; }, "IL-09",
         InterlockAction::scram},
        {"load 81 with target 1400", [](auto& c) { c.cpuLoadPercent = 81.0, c.fanTargetRPM = 1400; }, "IL-07",
         InterlockAction::rejectRequest},
        {"load 90 with target 0", [](auto& c) { c.cpuLoadPercent = 90.0, c.fanTargetRPM = 0; }, std::nullopt},
        {"lid closed on AC", [](auto& c) { c.isClamshellClosed = true; }, std::nullopt},
        {"lid closed on battery", [](auto& c) { c.isClamshellClosed = true, c.isOnBattery = true; }, "IL-02",
         InterlockAction::restoreFanAuto},
        {"drain on AC at 71", [](auto& c) { c.batteryAmperage = -0.2, c.batteryPercent = 71; }, "IL-06",
         InterlockAction::chargeAllow},
        {"drain on AC at 72", [](auto& c) { c.batteryAmperage = -0.2, c.batteryPercent = 72; }, std::nullopt},
        {"IL-01 over IL-07", [](auto& c) { c.batteryTemp = 46.0, c.cpuLoadPercent = 81.0, c.fanTargetRPM = 1400; },
         "IL-01", InterlockAction::chargeBlock},
        {"IL-03 over IL-02",
         [](auto& c) { c.isClamshellClosed = true, c.isOnBattery = true, c.sleepAssertionOrphaned = true; }, "IL-03",
         InterlockAction::releaseSleepAssertion},
        {"IL-02 over IL-08",
         [](auto& c) { c.isClamshellClosed = true, c.isOnBattery = true, c.sensorFallbackActive = true; }, "IL-02",
         InterlockAction::restoreFanAuto},
        {"IL-01 over IL-06", [](auto& c) { c.batteryTemp = 46.0, c.batteryAmperage = -1.0, c.batteryPercent = 50; },
         "IL-01", InterlockAction::chargeBlock},
    };
    for (const auto& c : cases) {
        // A new context for each row, so one row's edits cannot leak into the next.
        auto context = quietContext();
        c.edit(context);
        auto decision = InterlockEngine::shared().evaluate(context);
        if (!c.id) {
            // The streamed message is evaluated only when the expectation fails, that is when a
            // decision exists, so reading its id here never touches an empty optional.
            EXPECT_FALSE(decision.has_value()) << c.name << " fired " << decision->id;
            continue;
        }
        // ASSERT rather than EXPECT, because the next lines dereference the decision; a failure
        // here ends the test and skips the remaining rows.
        ASSERT_TRUE(decision.has_value()) << c.name;
        EXPECT_EQ(decision->id, *c.id) << c.name;
        EXPECT_EQ(decision->action, c.action) << c.name;
    }
}

TEST(InterlockEngine, DecisionsCarryTheRulePayload) {
    auto context = quietContext();
    context.batteryTemp = 46.0;
    auto thermal = InterlockEngine::shared().evaluate(context);
    ASSERT_TRUE(thermal);
    EXPECT_EQ(thermal->severity, 900);
    EXPECT_EQ(thermal->chargeLimit, 50);
    auto json = thermal->toJson();
    // An unset optional is left out of the JSON altogether, not written as null.
    EXPECT_FALSE(json.contains("fanPercent"));
    EXPECT_EQ(json["summary"], "Battery thermal interlock blocked charging.");

    // Starting again from the baseline removes the 46.0 battery, which would otherwise still meet
    // the condition of IL-01.
    context = quietContext();
    context.sensorFallbackActive = true;
    // With the sensor fallback active the fan share follows the load: 20 % load asks for 50 %
    // fans, 90 % load for 100 %.
    for (double load : {20.0, 90.0}) {
        context.cpuLoadPercent = load;
        auto blind = InterlockEngine::shared().evaluate(context);
        ASSERT_TRUE(blind);
        EXPECT_EQ(blind->fanPercent, load > 80 ? 100.0 : 50.0);
        EXPECT_FALSE(blind->toJson().contains("chargeLimit"));
    }
}

// compare returns the id of the winner. SCRAM wins here with severity 1 against 800 and from the
// right-hand side, so neither severity nor position decided it. The two decisions of severity 10
// are compared in both orders to show that a tie goes to the left argument.
TEST(InterlockHierarchy, ScramAndFixedPairsWinElseSeverityThenLeft) {
    InterlockDecision scram{"IL-09", 1, InterlockAction::scram, "", {}, {}};
    InterlockDecision heavy{"IL-05", 800, InterlockAction::safeFallback, "", {}, {}};
    InterlockDecision x{"IL-99", 10, InterlockAction::none, "", {}, {}};
    InterlockDecision y{"IL-98", 10, InterlockAction::none, "", {}, {}};
    EXPECT_EQ(InterlockHierarchy::compare(heavy, scram), "IL-09");
    EXPECT_EQ(InterlockHierarchy::compare(x, heavy), "IL-05");
    EXPECT_EQ(InterlockHierarchy::compare(x, y), "IL-99");
    EXPECT_EQ(InterlockHierarchy::compare(y, x), "IL-98");
}

TEST(InterlockJson, RoundTripsAndRefusesUnknownActions) {
    auto context = quietContext();
    // A missing battery temperature is a valid state and must come back as missing, whereas the
    // fan speed erased below is required.
    context.batteryTemp.reset();
    auto json = context.toJson();
    EXPECT_FALSE(json.contains("batteryTemp"));
    EXPECT_EQ(InterlockContext::fromJson(json), context);
    json.erase("fanRPM");
    std::string error;
    EXPECT_FALSE(InterlockContext::fromJson(json, &error));
    // The error text has to name the missing field, so that a caller can tell which one was
    // refused.
    EXPECT_NE(error.find("fanRPM"), std::string::npos);

    InterlockDecision decision{"IL-08", 650, InterlockAction::fanBlindMode, "s", 50.0, {}};
    EXPECT_EQ(InterlockDecision::fromJson(decision.toJson()), decision);
    auto bad = decision.toJson();
    bad["action"] = "explode";
    // An unknown action refuses the whole decision instead of turning into the action none.
    EXPECT_FALSE(InterlockDecision::fromJson(bad));
}

TEST(InterlockTestHarness, EveryBuiltInCasePassesInTierOrder) {
    InterlockTestHarness harness;
    auto smoke = harness.runSmoke();
    // The sizes are asserted first because the fixed indexes below would otherwise read past the
    // end. The tiers lie back to back: 10 S, 20 A, 30 B and 40 C cases, which puts their first
    // cases at 0, 10, 30 and 60.
    ASSERT_EQ(smoke.size(), 10u);
    auto full = harness.runFullSmoke();
    ASSERT_EQ(full.size(), 100u);
    EXPECT_EQ(full.front().testCase.id, "S-01");
    EXPECT_EQ(full[10].testCase.id, "A-01");
    EXPECT_EQ(full[30].testCase.id, "B-01");
    EXPECT_EQ(full[60].testCase.id, "C-01");
    EXPECT_EQ(full.back().testCase.id, "C-40");
    for (const auto& r : full) EXPECT_TRUE(r.passed) << r.testCase.id << " " << r.testCase.title;
}

TEST(InterlockTestHarness, GeneratedCasesFollowTheirPatterns) {
    // A manual clock stands still unless advanced, so the timestamp given to a case can be
    // compared exactly with a later reading.
    platform::ManualClock clock;
    InterlockTestHarness harness(InterlockEngine::shared(), clock);
    auto b = harness.tierBCases();
    EXPECT_EQ(b[0].context.batteryPercent, 61);
    EXPECT_EQ(b[5].context.batteryPercent, 66);
    EXPECT_EQ(b[0].title, "External power drain releases charge limiter 1");
    EXPECT_EQ(b[0].context.timestamp, clock.nowUnixSeconds());
    auto results = harness.runFullSmoke();
    // Tier B starts at index 30 of the full run, so 33 is B-04 and 38 is B-09.
    EXPECT_EQ(results[33].testCase.id, "B-04");
    EXPECT_EQ(results[33].decision->fanPercent, 100.0);
    EXPECT_EQ(results[38].testCase.id, "B-09");
    EXPECT_EQ(results[38].decision->fanPercent, 50.0);
    auto c = harness.tierCCases();
    EXPECT_EQ(c[0].context.cpuTemp, 46.0);
    EXPECT_EQ(c[0].context.batteryTemp, 31.0);
    EXPECT_EQ(c[0].context.fanRPM, 1801);
    EXPECT_FALSE(c[0].toJson().contains("expectedDecisionId"));
}

// Without an expected id, only the absence of a decision matches. With one, the rule's id has to
// agree too: IL-04 and IL-07 both reject the request, yet one does not pass for the other.
TEST(InterlockTestHarness, CaseWithoutExpectedIdFailsWhenAnyRuleFires) {
    InterlockTestCase quiet{"X", "t", "S", quietContext(), InterlockAction::none, std::nullopt};
    InterlockDecision fired{"IL-04", 600, InterlockAction::rejectRequest, "", {}, {}};
    EXPECT_TRUE(InterlockTestHarness::matches(quiet, std::nullopt));
    EXPECT_FALSE(InterlockTestHarness::matches(quiet, fired));
    InterlockTestCase wantsIt{"Y", "t", "S", quietContext(), InterlockAction::rejectRequest, "IL-07"};
    EXPECT_FALSE(InterlockTestHarness::matches(wantsIt, fired));  // right action, wrong rule
}

}  // namespace
}  // namespace quillmar::policy
