#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/Quillmar/Power/PowerModelFixture.h"

namespace quillmar::testing {
namespace {

using power::BatteryPolicyModel;
using power::PowerFeature;
using Phase = BatteryPolicyModel::SliderPhase;
using Status = BatteryPolicyModel::ApplyStatus;

class BatteryPolicy : public PowerModelFixture {
protected:
    // The page opened and the daemon's first answers in: prime, readback, drain poll.
    void openPage(const json& state = daemonState()) {
        // The page has to be shown before the answers are given, because showing it is what asks
        // for them. Both reads get the same state, so the second cannot undo the first.
        page.pageShown();
        daemon.answerStateRead(state);
        daemon.answerStateRead(state);
        settle();
        // Tests index and count the sends from 0, so whatever opening the page may have sent must
        // not be in the list.
        daemon.batterySends.clear();
    }
    // Needs at least one recorded send, since back() on an empty list is undefined; tests check
    // the size first where that is in doubt. Use the reference before the list is cleared.
    const controlcore::BatteryConfiguration& lastSent() const { return daemon.batterySends.back().configuration; }
};

TEST(BatteryPolicyLimit, SnapsTheSliderToTheStepsTheDaemonTakes) {
    struct Case {
        double slider;
        std::int64_t sent;
    };
    // The nearest ten, with halves going up, held between 50 and 100: 84.9 gives 80 and 85.0 gives
    // 90, which rounding halves to even would turn into 80. NaN has to be caught before the
    // conversion, which is undefined for it in C++, and gives the lowest step.
    const Case cases[] = {{84.9, 80}, {85.0, 90}, {44, 50}, {100, 100}, {49.9, 50},
                          {104, 100}, {55, 60},   {0, 50},  {75, 80},   {std::numeric_limits<double>::quiet_NaN(), 50}};
    for (const auto& c : cases) EXPECT_EQ(BatteryPolicyModel::normalizedChargeLimit(c.slider), c.sent) << c.slider;
}

TEST_F(BatteryPolicy, ShowsTheStoredIntentFirstThenWhatTheDaemonHolds) {
    // Set before the page is shown, because the controls take these values at opening, while the
    // daemon's first answer is still out.
    intent.chargeLimit.set(70);
    intent.chargeProtectorEnabled.set(false);
    intent.safetyDrainEnabled.set(true);
    intent.safetyDrainTargetPercent.set(60);
    intent.maxBatteryTemp.set(38.0);
    page.pageShown();
    EXPECT_EQ(battery.controls(), (power::BatteryPolicyControls{.chargeLimitOn = true,
                                                                .chargeProtectorOn = false,
                                                                .safetyDrainOn = true,
                                                                .heatProtectionOn = true,
                                                                .chargeLimit = 70,
                                                                .heatMaxTemp = 38,
                                                                .safetyDrainTargetPercent = 60}));
    EXPECT_TRUE(battery.isSyncingReadback());

    auto state = daemonState();
    state["target_charge_limit"] = 75;
    state["max_battery_temp"] = 41.5;
    daemon.answerStateRead(state);
    settle();
    EXPECT_FALSE(battery.isSyncingReadback());
    EXPECT_EQ(battery.controls().chargeLimit, 75);  // as the daemon holds it, not snapped
    EXPECT_EQ(battery.controls().heatMaxTemp, 41.5);
    EXPECT_TRUE(battery.controls().chargeProtectorOn);
    // The stored 60 gives way to the daemon's answer, which names no usable fixed target.
    EXPECT_EQ(battery.controls().safetyDrainTargetPercent, std::nullopt);
    EXPECT_EQ(intent.safetyDrainTargetPercent.value(), std::nullopt);  // the target is stored too
    EXPECT_EQ(intent.chargeLimit.value(), 70);                         // nothing else is
    EXPECT_TRUE(daemon.batterySends.empty());                          // reading back never sends

    // The next send carries the limit snapped to its step.
    battery.setFeature(PowerFeature::safetyDrain, false);
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    // The shown and the sent limit differ: the control keeps the daemon's 75, and 75 lies halfway
    // between two steps and goes up to 80.
    EXPECT_EQ(lastSent().limit, 80);
}

TEST_F(BatteryPolicy, ARowSwitchStoresTheWholePolicyAsIntentAndSendsIt) {
    openPage();
    // Overwritten by the switch below, which stores the drop percent as 5 along with the rest of
    // the policy.
    intent.chargeProtectorDropPercent.set(9);
    battery.setHeatMaxTemp(39.5);  // waits for quiet; the switch below goes first
    battery.setFeature(PowerFeature::chargeProtector, false);
    // One send carries both changes: the switch does not wait for the quiet time, and it takes the
    // 39.5 that was still waiting with it.
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    EXPECT_EQ(daemon.batterySends[0].reason, "feature-toggle-17");
    const auto& sent = lastSent();
    EXPECT_TRUE(sent.enabled);
    EXPECT_EQ(sent.limit, 80);
    EXPECT_FALSE(sent.chargeProtector);
    EXPECT_TRUE(sent.heat);
    EXPECT_EQ(sent.maxTemp, 39.5);
    EXPECT_FALSE(sent.safetyDrain);
    EXPECT_EQ(sent.safetyDrainTarget, std::nullopt);
    EXPECT_EQ(intent.chargeProtectorDropPercent.value(), 5);
    EXPECT_EQ(defaults.value("chargeProtectorEnabled"), json(false));
    // No answer has been given, so the status must not claim more than that the send is on its
    // way.
    EXPECT_EQ(battery.applyStatus(), Status::sending);
}

TEST_F(BatteryPolicy, ReadsEachKeyOfTheDaemonsStateOnlyWhenItIsUsable) {
    struct Case {
        const char* what;
        json change;
        power::BatteryPolicyControls expected;
    };
    const power::BatteryPolicyControls start{.chargeLimitOn = true,
                                             .chargeProtectorOn = true,
                                             .safetyDrainOn = true,
                                             .heatProtectionOn = true,
                                             .chargeLimit = 80,
                                             .heatMaxTemp = 35,
                                             .safetyDrainTargetPercent = 70};
    auto withTarget = [&](std::optional<std::int64_t> target) {
        auto controls = start;
        controls.safetyDrainTargetPercent = target;
        return controls;
    };
    // An unusable value does not have the same effect everywhere. With mode "fixed", a percent of
    // 250 clears the target, because the daemon says there is one but not which; a charge limit of
    // 150 just leaves the shown 80. A mode of 3 is no string and counts as no mode, so the 70
    // stays.
    const Case cases[] = {
        {"fixed target", {{"safety_drain_target_mode", "fixed"}, {"safety_drain_target_percent", 60}}, withTarget(60)},
        {"fixed without a percent clears it", {{"safety_drain_target_mode", "fixed"}}, withTarget(std::nullopt)},
        {"fixed with a percent out of range clears it",
         {{"safety_drain_target_mode", "fixed"}, {"safety_drain_target_percent", 250}},
         withTarget(std::nullopt)},
        {"another mode clears it",
         {{"safety_drain_target_mode", "charge_limit"}, {"safety_drain_target_percent", 60}},
         withTarget(std::nullopt)},
        {"no mode keeps it", {{"safety_drain_target_percent", 60}}, start},
        {"switches and numbers",
         {{"charge_limit_enabled", false},
          {"charge_protector_enabled", false},
          {"safety_drain_enabled", false},
          {"heat_protection_enabled", false},
          {"target_charge_limit", 65},
          {"max_battery_temp", 42}},
         {false, false, false, false, 65, 42, 70}},
        {"mistyped or impossible values",
         {{"charge_limit_enabled", "no"},
          {"charge_protector_enabled", 0},
          {"target_charge_limit", 150},
          {"max_battery_temp", "hot"},
          {"safety_drain_target_mode", 3}},
         start},
        {"a temperature no battery has", {{"max_battery_temp", -40}}, start},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row before may have cleared the stored target, so it is set again before the
        // controls are primed from the intent. The other stored values are not touched by a
        // readback.
        intent.safetyDrainEnabled.set(true);
        intent.safetyDrainTargetPercent.set(70);
        battery.primePowerControlsFromStoredSettings();
        ASSERT_EQ(battery.controls(), start);
        battery.applyPowerReadback(shared::PowerPolicyState::fromObject(c.change),
                                   BatteryPolicyModel::ReadbackFields::all);
        EXPECT_EQ(battery.controls(), c.expected);
        // The target is the one field a readback also stores, so the intent has to match the
        // control in each row, cleared or not.
        EXPECT_EQ(intent.safetyDrainTargetPercent.value(), c.expected.safetyDrainTargetPercent);
    }

    battery.applyPowerReadback(
        shared::PowerPolicyState::fromObject(
            {{"charge_limit_enabled", false}, {"safety_drain_enabled", true}, {"safety_drain_active", true}}),
        BatteryPolicyModel::ReadbackFields::skipBattery);
    // Still on from the last row, although this state says false: skipBattery leaves the battery
    // controls out.
    EXPECT_TRUE(battery.controls().chargeLimitOn);
    EXPECT_EQ(drain.state(), power::SafetyDrainMonitor::State::active);  // the drain fields always apply
    EXPECT_TRUE(daemon.batterySends.empty());
}

TEST_F(BatteryPolicy, HeatMovesCloserThanTheQuietTimeGoOutAsOneSend) {
    openPage();
    battery.setHeatMaxTemp(36);
    advance(std::chrono::milliseconds(100));
    battery.setHeatMaxTemp(37);
    advance(std::chrono::milliseconds(100));
    battery.setHeatMaxTemp(38);
    EXPECT_TRUE(battery.hasPendingApply());
    // Each move starts the wait again. The last one came at 200 ms, so with a quiet time of 300 ms
    // the send is due at 500 ms, and at 499 ms there must be none.
    advance(std::chrono::milliseconds(299));
    EXPECT_TRUE(daemon.batterySends.empty());
    advance(std::chrono::milliseconds(1));
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    EXPECT_EQ(daemon.batterySends[0].reason, "battery-max-temp-change");
    EXPECT_EQ(lastSent().maxTemp, 38);
    EXPECT_FALSE(battery.hasPendingApply());
}

TEST_F(BatteryPolicy, HeatMovesWithEveryFeatureOffSendNothingButTheChargeLimitSwitchesOnAndSends) {
    auto off = daemonState();
    off["charge_limit_enabled"] = false;
    off["charge_protector_enabled"] = false;
    off["heat_protection_enabled"] = false;
    openPage(off);
    // Guards the premise: with any feature on, the heat move below would be sent and the test
    // would show nothing.
    ASSERT_FALSE(battery.hasBatteryPolicyEnabled());
    battery.setHeatMaxTemp(40);
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(daemon.batterySends.empty());

    // Moving the limit switches its feature on by itself, which makes the policy worth sending.
    // The 40 that was not sent before goes along.
    battery.setChargeLimit(70, Phase::released);
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    EXPECT_TRUE(lastSent().enabled);
    EXPECT_EQ(lastSent().limit, 70);
    EXPECT_EQ(lastSent().maxTemp, 40);
    EXPECT_TRUE(battery.isFeatureOn(PowerFeature::chargeLimit));
}

TEST_F(BatteryPolicy, AChargeLimitMoveDropsTheWaitingDelayedSendAndCarriesItsValue) {
    openPage();
    battery.setHeatMaxTemp(40);
    battery.setChargeLimit(90, Phase::released);
    EXPECT_FALSE(battery.hasPendingApply());
    // Well past the quiet time, so a delayed send that had only been forgotten by the status but
    // not cancelled would show up as a second entry.
    advance(std::chrono::seconds(1));
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    EXPECT_EQ(lastSent().limit, 90);
    EXPECT_EQ(lastSent().maxTemp, 40);
}

TEST_F(BatteryPolicy, OnlyTheDaemonsOkCountsAsApplied) {
    struct Case {
        Outcome outcome;
        bool stateRead;
        Status status;
        bool showsDaemonsValues;
    };
    // The daemon's values replace the user's only when it answered and did not take everything, as
    // with partial and refused. An unreachable daemon has judged nothing, so the user's choice
    // stays, even where a state read succeeds afterwards.
    const Case cases[] = {
        {Outcome::accepted, true, Status::applied, false},
        {Outcome::partial, true, Status::partial, true},
        {Outcome::refused, true, Status::rejected, true},
        {Outcome::unreachable, true, Status::unreachable, false},
        {Outcome::unreachable, false, Status::unreachable, false},
    };
    openPage();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        battery.primePowerControlsFromStoredSettings();
        battery.setFeature(PowerFeature::heatProtection, false);
        auto state = daemonState();
        state["safety_drain_enabled"] = true;
        state["safety_drain_active"] = true;
        completeSend(c.outcome, c.stateRead ? std::optional<json>(state) : std::nullopt);
        EXPECT_EQ(battery.applyStatus(), c.status);
        // The user switched heat protection off and the daemon's state has it on, so this one
        // switch tells whose values are shown.
        EXPECT_EQ(battery.controls().heatProtectionOn, c.showsDaemonsValues);
        EXPECT_EQ(drain.state(),
                  c.stateRead ? power::SafetyDrainMonitor::State::active : power::SafetyDrainMonitor::State::off);
        // Back to a quiet drain for the next case.
        drain.updateSafetyDrainFromPower(shared::PowerPolicyState::fromObject(json::object()));
        // Switching it off stored false. Without this, priming the next row would start with the
        // switch already off.
        intent.heatProtectionEnabled.set(true);
    }
    // Two reads from opening the page and one for each of the five rows, 7 in all, including the
    // rows where the send did not get through.
    EXPECT_EQ(daemon.stateReads, 2u + std::size(cases));  // every send is followed by a read
}

TEST_F(BatteryPolicy, ARefusalBringsTheSafetyDrainTargetBackToo) {
    openPage();
    // Choosing a target also switches the drain on, so a refusal has three things to bring back:
    // the shown target, the switch and the stored target.
    EXPECT_TRUE(battery.selectSafetyDrainTarget(60));
    EXPECT_EQ(daemon.batterySends.back().reason, "safety-drain-fixed-60-selected");
    EXPECT_EQ(lastSent().safetyDrainTarget, 60);
    EXPECT_TRUE(lastSent().safetyDrain);
    completeSend(Outcome::refused, daemonState());
    EXPECT_EQ(battery.controls().safetyDrainTargetPercent, std::nullopt);
    EXPECT_FALSE(battery.controls().safetyDrainOn);
    EXPECT_EQ(intent.safetyDrainTargetPercent.value(), std::nullopt);
}

TEST_F(BatteryPolicy, AChargeLimitMovedWhileTheDaemonIsReadIsSentOnceTheReadIsIn) {
    page.pageShown();
    battery.setChargeLimit(93, Phase::dragging);
    // The first read has not been answered yet. Sending now would carry values the daemon may be
    // about to correct, so the move is kept and the send follows the answer.
    battery.setChargeLimit(96, Phase::released);
    EXPECT_TRUE(daemon.batterySends.empty());  // held, not dropped
    EXPECT_TRUE(battery.isFeatureOn(PowerFeature::chargeLimit));

    // Contradicts the user on the limit and its switch, and differs from the page on the
    // protector, which the user has not touched. The two kinds of field have to come out
    // differently.
    auto state = daemonState();
    state["charge_limit_enabled"] = false;
    state["target_charge_limit"] = 60;
    state["charge_protector_enabled"] = false;
    daemon.answerStateRead(state);
    settle();
    // The user's limit survives the older answer; the rest shows what the daemon holds.
    EXPECT_EQ(battery.controls().chargeLimit, 96);
    EXPECT_TRUE(battery.controls().chargeLimitOn);
    EXPECT_FALSE(battery.controls().chargeProtectorOn);
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    // 96 goes up to 100 for the daemon and the stored intent, while the control keeps the 96 the
    // user left it at.
    EXPECT_EQ(lastSent().limit, 100);
    EXPECT_TRUE(lastSent().enabled);
    // The send is built after the answer has been merged in, so it repeats the daemon's own
    // protector value and does not overwrite it with the older stored one.
    EXPECT_FALSE(lastSent().chargeProtector);
    EXPECT_EQ(intent.chargeLimit.value(), 100);
}

TEST_F(BatteryPolicy, AHeatMoveWhileTheDaemonIsReadWaitsForTheReadAndThenTheQuietTime) {
    page.pageShown();
    battery.setHeatMaxTemp(43);
    // Longer than the quiet time, so only the unanswered read can be holding the send back.
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(daemon.batterySends.empty());
    daemon.answerStateRead(daemonState());
    settle();
    EXPECT_EQ(battery.controls().heatMaxTemp, 43);
    // The wait has to run in full after the answer; the second that passed before it does not
    // count.
    advance(BatteryPolicyModel::quietTime);
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    EXPECT_EQ(lastSent().maxTemp, 43);
}

TEST_F(BatteryPolicy, AReadAskedForBeforeASendLeavesTheBatteryControlsAlone) {
    page.pageShown();
    battery.setFeature(PowerFeature::heatProtection, false);  // a switch sends at once
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    auto older = daemonState();
    older["charge_protector_enabled"] = false;
    older["safety_drain_enabled"] = true;
    older["safety_drain_active"] = true;
    daemon.answerStateRead(older);  // the page's first read, asked for before the send
    settle();
    EXPECT_FALSE(battery.controls().heatProtectionOn);
    // The answer says false here, yet even a control the user did not touch stays as it is. Once a
    // send is out, the whole battery part of an older read is dropped, unlike the held limit move
    // above, where untouched fields follow the daemon.
    EXPECT_TRUE(battery.controls().chargeProtectorOn);
    EXPECT_EQ(drain.state(), power::SafetyDrainMonitor::State::active);
}

// "Applied" is the Mac's word: the daemon's "ok" leaves the page waiting until the daemon has
// carried the policy to the hardware, and a refusal any page learnt of shows here at once.
TEST_F(BatteryPolicy, AppliedWaitsForTheMacAndARefusalFromAnyPageShows) {
    openPage();
    battery.setFeature(PowerFeature::heatProtection, false);
    auto held = daemonState();
    held["last_charge_apply"] = {{"status", "unknown"}, {"summary", "battery policy has not been applied yet"}};
    completeSend(Outcome::accepted, held);
    EXPECT_EQ(battery.applyStatus(), Status::awaitingHardware);
    EXPECT_EQ(BatteryPolicyModel::applyStatusKey(battery.applyStatus()), "power.apply.status.awaiting_mac");

    // The dashboard's readback is the first to hear that the Mac refused it.
    int redraws = 0;
    auto watch = battery.subscribe([&] { ++redraws; });
    shared::PowerPolicyState refused;
    refused.lastChargeApplyStatus = "error";
    refused.lastChargeApplySummary = "SMC write failed for CH0B";
    // Told to the shared intent and not to the battery model, which is how a refusal heard by
    // another page reaches this one without a read of its own.
    intent.noteChargeApply(refused);
    // Status and summary arrive together and make one redraw, not one each.
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(battery.applyStatus(), Status::notInForce);
    EXPECT_EQ(battery.hardwareRefusal(), "SMC write failed for CH0B");
    EXPECT_FALSE(battery.chargeLimitInForce());

    shared::PowerPolicyState taken;
    taken.lastChargeApplyStatus = "success";
    // A later success lifts the refusal without a new send, and the limit counts as in force
    // again.
    intent.noteChargeApply(taken);
    EXPECT_EQ(battery.applyStatus(), Status::applied);
    EXPECT_TRUE(battery.chargeLimitInForce());
}

// The page reads the daemon every two seconds while it is shown: only a readback that changes
// what the page draws redraws it.
TEST_F(BatteryPolicy, APeriodicReadbackRedrawsThePageOnlyWhenItChangesWhatItShows) {
    openPage();
    int redraws = 0;
    auto watch = battery.subscribe([&] { ++redraws; });
    // Plays one full period: the time passes so that the page asks, then the answer is delivered
    // and worked through. Answering before advancing would leave no read to answer.
    const auto readback = [&](const json& state) {
        advance(power::PowerPageModel::kRefreshInterval);
        daemon.answerStateRead(state);
        settle();
    };

    // The same state the page was opened with, so nothing drawn changes.
    readback(daemonState());
    EXPECT_EQ(redraws, 0);

    auto moved = daemonState();
    moved["target_charge_limit"] = 70;
    readback(moved);
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(battery.controls().chargeLimit, 70);
    readback(moved);
    EXPECT_EQ(redraws, 1);

    // The controls match what is already shown and only the refusal is new. It is drawn too, so it
    // has to cause one redraw the first time and none when it is repeated.
    auto refused = moved;
    refused["last_charge_apply"] = {{"status", "error"}, {"summary", "SMC write failed for CH0B"}};
    readback(refused);
    EXPECT_EQ(redraws, 2);
    EXPECT_EQ(battery.hardwareRefusal(), "SMC write failed for CH0B");
    readback(refused);
    EXPECT_EQ(redraws, 2);
}

TEST_F(BatteryPolicy, OneSendIsOutAtATimeAndTheNewestValuesFollowIt) {
    openPage();
    battery.setFeature(PowerFeature::chargeProtector, false);
    // The first switch has already gone out, so this one and the next only change what the
    // following send will carry.
    battery.setFeature(PowerFeature::heatProtection, false);
    battery.setFeature(PowerFeature::safetyDrain, true);
    EXPECT_EQ(daemon.batterySends.size(), 1u);
    EXPECT_EQ(daemon.outstandingSends(), 1u);
    // Stored at once, so nothing is lost should the app stop now.
    EXPECT_TRUE(intent.safetyDrainEnabled.value());

    completeSend(Outcome::accepted, daemonState());
    ASSERT_EQ(daemon.batterySends.size(), 2u);
    // Two waiting changes leave as one send, and it bears the reason of the later one.
    EXPECT_EQ(daemon.batterySends[1].reason, "feature-toggle-18");
    EXPECT_FALSE(lastSent().chargeProtector);
    // The answer just given reported the daemon's older values. Changes still waiting must outlive
    // it, or this send would carry them back.
    EXPECT_FALSE(lastSent().heat);
    EXPECT_TRUE(lastSent().safetyDrain);
    // The first send was accepted, but a newer one is out, so the page may not say applied until
    // that is answered too.
    EXPECT_EQ(battery.applyStatus(), Status::sending);
    completeSend(Outcome::accepted, daemonState());
    EXPECT_EQ(battery.applyStatus(), Status::applied);
    EXPECT_EQ(daemon.batterySends.size(), 2u);
}

TEST_F(BatteryPolicy, ARefusalSnapsBackOnlyWhatTheRefusedSendCarried) {
    openPage();
    battery.setFeature(PowerFeature::chargeProtector, false);
    battery.setHeatMaxTemp(40);
    // The quiet time is over, but a send is still unanswered, so the temperature waits for that
    // answer.
    advance(BatteryPolicyModel::quietTime);  // waits behind the send in flight
    EXPECT_EQ(daemon.batterySends.size(), 1u);

    completeSend(Outcome::refused, daemonState());
    EXPECT_TRUE(battery.controls().chargeProtectorOn);  // refused: back to the daemon's
    EXPECT_EQ(battery.controls().heatMaxTemp, 40);      // changed later: the user's
    ASSERT_EQ(daemon.batterySends.size(), 2u);
    // The follow-up carries the protector as brought back by the refusal. Taking the values from
    // before the answer would send the refused setting a second time.
    EXPECT_TRUE(lastSent().chargeProtector);
    EXPECT_EQ(lastSent().maxTemp, 40);
}

TEST_F(BatteryPolicy, TheChargeSliderSendsEachNewStepOnceWhileDraggingAndNotAgainOnRelease) {
    openPage();
    // These snap to 80, 90, 90 and 90. The 80 goes out at once; the 90 waits for its answer and is
    // noted once, not three times.
    for (double value : {84.0, 86.0, 88.0, 93.0}) battery.setChargeLimit(value, Phase::dragging);
    EXPECT_EQ(daemon.batterySends.size(), 1u);
    EXPECT_EQ(lastSent().limit, 80);
    // Releasing at 93 gives 90 again, the step already waiting, so it adds no send of its own.
    battery.setChargeLimit(93, Phase::released);
    completeSend(Outcome::accepted, daemonState());
    ASSERT_EQ(daemon.batterySends.size(), 2u);
    EXPECT_EQ(lastSent().limit, 90);
    completeSend(Outcome::accepted, daemonState());
    EXPECT_EQ(daemon.batterySends.size(), 2u);
    // Only what is sent is snapped; the slider stays where the finger left it.
    EXPECT_EQ(battery.controls().chargeLimit, 93);

    battery.setChargeLimit(60, Phase::released);  // a tap on a mark
    EXPECT_EQ(daemon.batterySends.size(), 3u);
    EXPECT_EQ(lastSent().limit, 60);
}

TEST_F(BatteryPolicy, WithoutBatteryControlNothingIsSentAndThePageDims) {
    capabilities.isLoaded.set(false);
    capabilities.profile.set(shared::HardwareProfile::placeholder());
    // A profile that is not loaded yet does not prove that battery control is missing, so the
    // controls are drawn but cannot act.
    EXPECT_TRUE(battery.batteryControlsPresented());  // still loading: drawn, but inert
    EXPECT_FALSE(battery.batteryControlsExecutable());
    // The profile is set before isLoaded, so the model does not see the placeholder marked as
    // loaded.
    capabilities.profile.set(batteryProfile(false));
    capabilities.isLoaded.set(true);
    EXPECT_FALSE(battery.batteryControlsPresented());

    openPage();
    battery.setFeature(PowerFeature::chargeProtector, false);
    battery.setChargeLimit(60, Phase::released);
    battery.setHeatMaxTemp(44);
    EXPECT_FALSE(battery.selectSafetyDrainTarget(70));
    // Gives a delayed heat send time to appear; checking at once would miss it.
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(daemon.batterySends.empty());
    EXPECT_FALSE(battery.controls().chargeProtectorOn);  // the switch keeps its position
    EXPECT_TRUE(intent.chargeProtectorEnabled.value());  // but nothing is stored
}

TEST_F(BatteryPolicy, ASendTheAppCannotMakeIsShownAsNotSent) {
    openPage();
    daemon.acceptsSends = false;
    battery.setFeature(PowerFeature::heatProtection, false);
    EXPECT_EQ(battery.applyStatus(), Status::notSent);
    EXPECT_EQ(BatteryPolicyModel::applyStatusKey(Status::notSent), "power.apply.status.not_sent");
    // The failed attempt must not count as a send in flight. If it did, the rule of one send at a
    // time would hold this one back for an answer that cannot come.
    daemon.acceptsSends = true;
    battery.setFeature(PowerFeature::heatProtection, true);
    EXPECT_EQ(daemon.outstandingSends(), 1u);
}

TEST_F(BatteryPolicy, AnswersArrivingAfterThePageIsGoneAreDropped) {
    // A second page model on the same collaborators, owned by a pointer so that it can be
    // destroyed while its send and reads are still unanswered.
    auto page2 = std::make_unique<power::PowerPageModel>(power::PowerPageModel::Collaborators{
        .intent = intent, .capabilities = capabilities, .daemon = daemon, .mainQueue = mainQueue});
    page2->pageShown();
    page2->battery().setFeature(PowerFeature::heatProtection, false);
    page2.reset();
    // Each of these answers a request made by the destroyed model, so its callbacks must notice
    // that it is gone and not touch it.
    daemon.answerSend(Outcome::accepted);
    daemon.answerStateRead(daemonState());
    daemon.answerStateRead(daemonState());
    daemon.answerAlertRead(std::nullopt);
    settle();
    advance(std::chrono::seconds(2));
    // The fixture's own page was not opened here, so a read outstanding after these two seconds
    // could only come from a refresh that outlived page2.
    EXPECT_EQ(daemon.outstandingStateReads(), 0u);
}

}  // namespace
}  // namespace quillmar::testing
