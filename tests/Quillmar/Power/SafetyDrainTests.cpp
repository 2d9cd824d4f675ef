/*
 * Drives the safety drain with made-up daemon replies and checks the state, countdown and label it
 * derives, when it asks the daemon again, and what choosing a target sends. Replies reach the
 * drain directly, through the battery model's readback, or as the answer to a poll, which takes
 * effect once the test calls settle(). Time moves by whole tick intervals, and the fake daemon's
 * stateReads and batterySends record what was asked of it. The last test needs none of this and
 * checks the target options with a small language pack of its own.
 */
#include <gtest/gtest.h>

#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Power/SafetyDrainTargetOptions.h"
#include "tests/Quillmar/Power/PowerModelFixture.h"

namespace quillmar::testing {
namespace {

using power::SafetyDrainMonitor;
using power::SafetyDrainTargetOptions;
using State = SafetyDrainMonitor::State;

class SafetyDrain : public PowerModelFixture {
protected:
    // Advances one interval at a time instead of in a single jump, so a test can follow the
    // countdown second by second.
    void tick(int times = 1) {
        for (int i = 0; i < times; ++i) advance(SafetyDrainMonitor::tickInterval);
    }
    // Leaves out safety_drain_active, which would win over the wait: an active drain has no
    // countdown even when seconds are given.
    static json waiting(std::int64_t seconds) {
        return {{"status", "ok"}, {"safety_drain_enabled", true}, {"safety_drain_auto_wait_seconds", seconds}};
    }
};

// The cases run in order on one drain, each starting from the state the previous one left, so
// reordering them changes which updates count as a change.
TEST_F(SafetyDrain, TakesStateCountdownAndLabelFromThePowerPolicyState) {
    struct Case {
        const char* what;
        json state;
        State expected;
        std::optional<std::int64_t> countdown;
        const char* label;
    };
    // The cases fix the precedence: not enabled gives off, then active, then a wait above zero,
    // then the battery against the target. At 70% with a target of 70 the drain is idle, at 71% it
    // is off. The label shows a percentage for a fixed target and "Auto" otherwise.
    const Case cases[] = {
        {"nothing", json::object(), State::off, std::nullopt, "Auto"},
        {"disabled but active", {{"safety_drain_active", true}}, State::off, std::nullopt, "Auto"},
        {"active",
         {{"safety_drain_enabled", true}, {"safety_drain_active", true}, {"safety_drain_auto_wait_seconds", 9}},
         State::active,
         std::nullopt,
         "Auto"},
        {"waiting",
         {{"safety_drain_enabled", true}, {"safety_drain_auto_wait_seconds", 42}},
         State::waiting,
         42,
         "Auto"},
        {"no wait left, at target",
         {{"safety_drain_enabled", true},
          {"safety_drain_auto_wait_seconds", 0},
          {"safety_drain_target_mode", "fixed"},
          {"safety_drain_effective_target_percent", 70},
          {"battery_percent", 70}},
         State::idle,
         std::nullopt,
         "70%"},
        {"above target",
         {{"safety_drain_enabled", true},
          {"safety_drain_target_mode", "fixed"},
          {"safety_drain_effective_target_percent", 70},
          {"battery_percent", 71}},
         State::off,
         std::nullopt,
         "70%"},
        {"automatic target ignores the effective one",
         {{"safety_drain_enabled", true},
          {"safety_drain_target_mode", "charge_limit"},
          {"safety_drain_effective_target_percent", 80},
          {"battery_percent", 60}},
         State::idle,
         std::nullopt,
         "Auto"},
        {"another mode without a target",
         {{"safety_drain_enabled", true}, {"safety_drain_target_mode", "fixed"}},
         State::off,
         std::nullopt,
         "Auto"},
        {"mistyped values take their defaults",
         {{"safety_drain_enabled", "true"}, {"safety_drain_auto_wait_seconds", "5"}},
         State::off,
         std::nullopt,
         "Auto"},
    };
    EXPECT_EQ(drain.targetLabel(), "");
    int announced = 0;
    const auto subscription = drain.subscribe([&] { ++announced; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Worked out before the update, while the drain still holds the previous case's values.
        // The first case changes the label from "" to "Auto" and must announce once; the second
        // ends with the same three values and must stay silent.
        const bool changes =
            drain.state() != c.expected || drain.countdown() != c.countdown || drain.targetLabel() != c.label;
        announced = 0;
        drain.updateSafetyDrainFromPower(shared::PowerPolicyState::fromObject(c.state));
        EXPECT_EQ(drain.state(), c.expected);
        EXPECT_EQ(drain.countdown(), c.countdown);
        EXPECT_EQ(drain.targetLabel(), c.label);
        EXPECT_EQ(announced, changes ? 1 : 0);
        // The page's next readback brings the same figures: nothing to redraw.
        drain.updateSafetyDrainFromPower(shared::PowerPolicyState::fromObject(c.state));
        // The counter is not reset between the two updates, so an unchanged count shows that the
        // repeat announced nothing.
        EXPECT_EQ(announced, changes ? 1 : 0);
    }
    EXPECT_EQ(SafetyDrainMonitor::stateCode(State::waiting), "waiting");
}

TEST_F(SafetyDrain, CountsAWaitDownLocallyThenAsksTheDaemonEachTick) {
    // The drain on its own: the page's periodic readback would add reads of its own.
    drain.start();
    drain.pollSafetyDrainState();
    daemon.answerStateRead(waiting(5));  // the first drain poll
    settle();
    ASSERT_EQ(drain.state(), State::waiting);
    std::vector<std::int64_t> seen = {*drain.countdown()};
    for (int i = 0; i < 5; ++i) {
        tick();
        // A lost countdown is recorded as -1, so it shows up as a wrong sequence below instead of
        // an empty optional being dereferenced.
        seen.push_back(drain.countdown().value_or(-1));
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{5, 4, 3, 2, 1, 0}));
    // Reaching zero does not ask by itself: five ticks take 5 down to 0 with the first poll still
    // the only read.
    EXPECT_EQ(daemon.stateReads, 1u);
    tick();  // the sixth tick asks
    EXPECT_EQ(daemon.stateReads, 2u);

    daemon.answerStateRead(waiting(2));  // a new wait restarts the countdown
    settle();
    EXPECT_EQ(drain.countdown(), 2);
    // Two ticks take 2 down to 0 without a read; the third one asks.
    tick(2);
    EXPECT_EQ(daemon.stateReads, 2u);
    tick();
    EXPECT_EQ(daemon.stateReads, 3u);
    daemon.answerStateRead(json{{"status", "ok"}, {"safety_drain_enabled", true}, {"safety_drain_active", true}});
    settle();
    tick(5);  // not waiting any more: no polling
    EXPECT_EQ(daemon.stateReads, 3u);
    EXPECT_EQ(drain.state(), State::active);
}

TEST_F(SafetyDrain, AStalledDaemonGetsOneRequestNotOneEverySecond) {
    // The wait is handed over directly, so stateReads starts at zero and counts just the polls
    // that ticks cause.
    drain.updateSafetyDrainFromPower(shared::PowerPolicyState::fromObject(waiting(1)));
    drain.start();
    tick();    // 1 -> 0
    tick(10);  // the first of these asks; the daemon does not answer
    // Ten ticks at zero make one read, because no new poll starts while one is in flight.
    EXPECT_EQ(daemon.stateReads, 1u);
    EXPECT_TRUE(drain.isPollInFlight());

    // An empty answer ends the poll but keeps the waiting state and the zero countdown, which is
    // what lets the next tick retry.
    daemon.answerStateRead(std::nullopt);  // it gave up: nothing changes, the next tick asks again
    settle();
    EXPECT_EQ(drain.state(), State::waiting);
    EXPECT_EQ(drain.countdown(), 0);
    tick();
    EXPECT_EQ(daemon.stateReads, 2u);
    drain.stop();
    // The open request is answered after the stop, so that the missing reads below cannot be put
    // down to a poll still waiting for its reply.
    daemon.answerStateRead(waiting(0));
    settle();
    tick(3);
    EXPECT_EQ(daemon.stateReads, 2u);  // stopped with the page
}

TEST_F(SafetyDrain, AReadbackThatEndsTheWaitStopsTheCountdown) {
    drain.updateSafetyDrainFromPower(shared::PowerPolicyState::fromObject(waiting(30)));
    drain.start();
    tick(3);
    EXPECT_EQ(drain.countdown(), 27);
    // This readback goes in through the battery model, not the drain, so the test also covers the
    // battery model passing it on.
    battery.applyPowerReadback(
        shared::PowerPolicyState::fromObject({{"safety_drain_enabled", true}, {"safety_drain_active", true}}),
        power::BatteryPolicyModel::ReadbackFields::skipBattery);
    tick(3);
    EXPECT_EQ(drain.state(), State::active);
    EXPECT_EQ(drain.countdown(), std::nullopt);
    // The wait ended at 27, before the countdown reached zero, so no tick had a reason to ask.
    EXPECT_EQ(daemon.stateReads, 0u);
}

// A choice counts as turning the feature on: both the charge limit and the drain end up on, and
// the new target leaves in a single send.
TEST_F(SafetyDrain, ChoosingATargetSwitchesLimitAndDrainOnSendsAndClosesTheSheet) {
    page.presentSafetyDrainTargetPicker();
    page.selectSafetyDrainTarget(60);
    EXPECT_FALSE(page.isSafetyDrainTargetPickerPresented());
    EXPECT_EQ(battery.controls().safetyDrainTargetPercent, 60);
    EXPECT_TRUE(page.isFeatureOn(power::PowerFeature::chargeLimit));
    EXPECT_TRUE(page.isFeatureOn(power::PowerFeature::safetyDrain));
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    EXPECT_EQ(daemon.batterySends[0].configuration.safetyDrainTarget, 60);

    completeSend(Outcome::accepted, std::nullopt);
    page.presentSafetyDrainTargetPicker();
    // An empty target means automatic. It clears the stored intent as well as the target in the
    // configuration sent.
    page.selectSafetyDrainTarget(std::nullopt);
    EXPECT_EQ(daemon.batterySends[1].reason, "safety-drain-auto-selected");
    EXPECT_EQ(daemon.batterySends[1].configuration.safetyDrainTarget, std::nullopt);
    EXPECT_EQ(intent.safetyDrainTargetPercent.value(), std::nullopt);

    // With this profile a choice has no effect, so the number of sends stays at 2.
    capabilities.profile.set(batteryProfile(false));
    page.presentSafetyDrainTargetPicker();
    page.selectSafetyDrainTarget(50);  // ignored: the sheet stays open
    EXPECT_TRUE(page.isSafetyDrainTargetPickerPresented());
    EXPECT_EQ(daemon.batterySends.size(), 2u);
}

TEST(SafetyDrainTargetSheet, OffersAutoThenFourFixedTargetsWithTheirTexts) {
    // In these patterns %s takes the number and %% prints one percent sign, so "Always drain to
    // %s%%" with 60 reads "Always drain to 60%".
    l10n::LanguagePack::Strings strings = {
        {"power.safety_drain.option.auto.title", {{"en", "Automatic"}, {"ko", "자동"}}},
        {"power.safety_drain.option.auto.caption", {{"en", "Drains to %s%% when needed"}, {"ko", "%s%%까지"}}},
        {"power.safety_drain.option.fixed.title", {{"en", "%s%%"}, {"ko", "%s%%"}}},
        {"power.safety_drain.option.fixed.caption", {{"en", "Always drain to %s%%"}, {"ko", "항상 %s%%까지"}}},
    };
    // The built-in tables are empty, so the wording expected below comes from the strings above.
    static const l10n::BuiltInTranslationTables noTables({}, {}, {}, {});
    const l10n::Localizer localizer(l10n::LanguagePack(std::move(strings)), noTables);

    const auto options = SafetyDrainTargetOptions::options(localizer, "en", 80, std::nullopt);
    ASSERT_EQ(options.size(), 5u);
    // The automatic option carries no target value and is the selected one when no target is
    // chosen; its caption shows the 80 passed in.
    EXPECT_EQ(options[0],
              (SafetyDrainTargetOptions::Option{"auto", "Automatic", "Drains to 80% when needed", std::nullopt, true}));
    std::vector<std::string> ids;
    for (const auto& option : options) ids.push_back(option.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"auto", "fixed-80", "fixed-70", "fixed-60", "fixed-50"}));
    EXPECT_EQ(options[3], (SafetyDrainTargetOptions::Option{"fixed-60", "60%", "Always drain to 60%", 60, false}));

    const auto korean = SafetyDrainTargetOptions::options(localizer, "ko", 80, 60);
    EXPECT_EQ(korean[1].caption, "항상 80%까지");
    std::vector<bool> selected;
    for (const auto& option : korean) selected.push_back(option.isSelected);
    // The chosen 60 marks index 3, after auto, 80 and 70.
    EXPECT_EQ(selected, (std::vector<bool>{false, false, false, true, false}));

    for (const auto& option : SafetyDrainTargetOptions::options(localizer, "en", 80, 75))
        EXPECT_FALSE(option.isSelected) << option.id;  // a target no option has marks none
}

}  // namespace
}  // namespace quillmar::testing
