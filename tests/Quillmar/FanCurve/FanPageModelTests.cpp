/*
 * Exercises the fan page model through the actions a user takes and through changes made
 * elsewhere. A typical test performs an action, reads the configuration handed to the fake sender,
 * answers it and settles, then compares the page's selection, bands and status with the manager's
 * fan state. The page and the manager take on a new choice as it is sent, so some tests look
 * before the answer and others check that a refusal undoes it. Since an answer is merely queued,
 * its effect can be checked after the queues have run and not before.
 */
#include "Quillmar/FanCurve/FanPageModel.h"

#include <gtest/gtest.h>

#include "Quillmar/FanCurve/FanFeatureCatalogue.h"
#include "tests/Quillmar/FanCurve/FanPageModelFixture.h"

namespace quillmar::testing {
namespace {

using controlcore::FanConfigurationAnswer;
using controlcore::FanMode;
using fancurve::FanCurveSettings;
using fanpage::CurveHandle;
using fanpage::FanColorToken;
using fanpage::FanPageStatus;
using Catalogue = fanpage::FanFeatureCatalogue;

// Pairs of temperature and fan percent. The first and last points are the fixed ends; the three
// between them are what the current, work and high handles move, so the work handle of this curve
// stands at 60 degrees and 55 percent.
const CurveShape kBalancedShape{{0, 0}, {45, 35}, {60, 55}, {78, 78}, {100, 100}};

class FanPageActions : public FanPageModelFixture {};

TEST_F(FanPageActions, StartsFromThePartsInitialState) {
    EXPECT_EQ(model->selectedFanMode(), 1);
    EXPECT_EQ(model->selectedPreset(), 9);
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"Ready", FanColorToken::grey}));
    // The draft of a fresh page is not the balanced preset: its work point is 60 degrees at 65
    // percent, where balanced has 55. Later tests look for its 40 and 60 degrees to show that an
    // ignored action moved nothing.
    EXPECT_EQ(shapeOf(model->makeDraftCurve("x").points),
              (CurveShape{{0, 0}, {40, 35}, {60, 65}, {80, 90}, {100, 100}}));
    for (std::int64_t id : {4, 5, 6, 7, 12, 13, 14}) EXPECT_FALSE(model->toggle(id)) << id;
    EXPECT_TRUE(model->fanControlsExecutable());
}

TEST_F(FanPageActions, MacOSDefaultSendsAutoWithTheBalancedCurve) {
    model->selectOperatingMode(Catalogue::kMacOSDefault);
    ASSERT_EQ(sender.sent.size(), 1u);
    const auto& sent = sender.sent[0];
    EXPECT_EQ(sent.reason, "fan-page");
    EXPECT_EQ(sent.mode, FanMode::automatic);
    EXPECT_EQ(sent.presetName, "macos_default");
    EXPECT_EQ(shapeOf(sent.curve.points), kBalancedShape);  // the manager's curve, balanced at first
    EXPECT_EQ(sent.curveRight, sent.curve);
    EXPECT_TRUE(sent.unified);
    // Selection and title change as the configuration goes out, before the daemon has answered.
    EXPECT_EQ(model->selectedPreset(), Catalogue::kNoPreset);
    EXPECT_EQ(model->activePresetTitle(), "macOS");

    sender.accept();
    settle();
    // For automatic mode the daemon's accept is enough for a green status; no fan decision has to
    // follow, unlike for a preset.
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"Applied macOS Default", FanColorToken::green}));
}

TEST_F(FanPageActions, AnApplySaysAtOnceThatItIsOnItsWayThenItsOutcome) {
    model->applyPreset(10);
    ASSERT_EQ(sender.sent.size(), 1u);
    // applyStatus() keeps the outcome of the last apply, while shownStatus() can put something
    // more pressing in its place, here that the answer is still due.
    EXPECT_EQ(model->shownStatus(), (FanPageStatus{"Applying…", FanColorToken::grey}));
    EXPECT_TRUE(model->isApplying());
    sender.accept();
    settle();
    // The daemon's "ok" says it holds the curve, not that the fans follow it.
    EXPECT_EQ(model->shownStatus(), (FanPageStatus{"Waiting for the fans", FanColorToken::grey}));

    // A decision about the fan curve is what settles whether the fans follow. The test keeps
    // policy and action the same and varies the result alone, so the changes in status below come
    // from that.
    shared::EvidenceEvent decision;
    decision.policyID = "fan.curve";
    decision.action = "apply_fan_targets";
    decision.resultState = "partial";
    fan.noteFanDecision(decision);  // as the dashboard's readback would
    // The daemon accepted the configuration, yet a partial result counts as not taken: the status
    // turns red and the mode is marked as not applied.
    EXPECT_EQ(model->shownStatus(), (FanPageStatus{"The fans did not take it", FanColorToken::red}));
    EXPECT_TRUE(model->selectedModeNotApplied());

    decision.resultState = "success";
    // A later decision replaces the earlier one, so the page recovers without another apply.
    fan.noteFanDecision(decision);
    EXPECT_EQ(model->shownStatus(), (FanPageStatus{"Applied Performance", FanColorToken::green}));

    // A return to the system's control clears the refusal until the daemon's next decision.
    decision.resultState = "partial";
    // Brings the refusal back, so that the switch to macOS default has something to clear.
    fan.noteFanDecision(decision);
    model->selectOperatingMode(Catalogue::kMacOSDefault);
    sender.accept();
    settle();
    EXPECT_FALSE(model->selectedModeNotApplied());
    EXPECT_EQ(model->shownStatus().color, FanColorToken::green);
}

TEST_F(FanPageActions, WhileTheDaemonIsGoneNothingIsSentAndTheStatusSaysWhy) {
    controlcore::DaemonStatus answered;
    answered.status = "ok";
    connection.recordStatus(answered, {});
    EXPECT_TRUE(model->fanControlsExecutable());

    connection.recordUnreachable({});
    EXPECT_FALSE(model->fanControlsExecutable());
    EXPECT_EQ(model->shownStatus(),
              (FanPageStatus{"Unavailable: quillmar-node is not answering", FanColorToken::orange}));
    model->selectOperatingMode(Catalogue::kMacOSDefault);
    // No settle is needed before this check: a mode switch that is allowed reaches the sender
    // within the call, as the tests above show.
    EXPECT_TRUE(sender.sent.empty());

    connection.recordStatus(answered, {});  // back by itself once the daemon answers
    EXPECT_TRUE(model->fanControlsExecutable());
    // The outage text was laid over the apply status without overwriting it, so the earlier status
    // shows again by itself.
    EXPECT_EQ(model->shownStatus(), model->applyStatus());
}

TEST_F(FanPageActions, MacOSDefaultKeepsTheCurvesInUseTheRightFansOwnIncluded) {
    const auto left = presetNamed("Studio", {{0, 0}, {40, 20}, {55, 45}, {75, 80}, {100, 100}});
    const auto right = fancurve::FanCurveSettings::defaultPerformance();
    fan.currentCurve.set(left);
    fan.currentCurveRight.set(right);
    // With two unlike curves and the unified flag off, copying the left curve to the right fan or
    // resetting either to balanced would show up below.
    fan.isUnifiedFanControl.set(false);

    model->selectOperatingMode(Catalogue::kMacOSDefault);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].mode, FanMode::automatic);
    EXPECT_EQ(sender.sent[0].curve, left);
    EXPECT_EQ(sender.sent[0].curveRight, right);
    EXPECT_FALSE(sender.sent[0].unified);
    sender.accept();
    settle();
    // The manager's own state has to survive the accept as well as the send, so that the curves
    // are still there when the user leaves automatic mode.
    EXPECT_EQ(fan.currentCurve.value(), left);
    EXPECT_EQ(fan.currentCurveRight.value(), right);
    EXPECT_FALSE(fan.isUnifiedFanControl.value());
}

TEST_F(FanPageActions, ACustomPresetWithItsOwnRightCurveRunsItOnTheRightFan) {
    auto studio = presetNamed("Studio", {{0, 0}, {40, 20}, {55, 45}, {75, 80}, {100, 100}});
    studio.rightPoints = pointsOf({{0, 0}, {35, 30}, {50, 60}, {70, 90}, {100, 100}});
    model->applyCustomPreset(studio);
    ASSERT_EQ(sender.sent.size(), 1u);
    // The flag follows from the preset's points: a right curve that differs from the left makes
    // the fans run apart.
    EXPECT_FALSE(sender.sent[0].unified);
    EXPECT_EQ(shapeOf(sender.sent[0].curve.points), shapeOf(studio.points));
    EXPECT_EQ(shapeOf(sender.sent[0].curveRight.points), shapeOf(studio.rightPoints));
    sender.accept();
    settle();

    // One whose right curve is the left one's copy (as the store keeps every preset) is unified.
    auto plain = presetNamed("Plain");
    plain.rightPoints = pointsOf(shapeOf(plain.points));
    model->applyCustomPreset(plain);
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_TRUE(sender.sent[1].unified);
    EXPECT_EQ(sender.sent[1].curveRight, sender.sent[1].curve);
}

TEST_F(FanPageActions, CurveControlAppliesTheSelectedSystemPresetAndFallsBackToBalanced) {
    model->applyLiveDraftCurveFromTop();  // selects the custom entry (12)
    sender.accept();
    settle();
    ASSERT_EQ(model->selectedPreset(), Catalogue::kCustomPreset);

    // The custom entry is not a system preset, so Curve Control has no selected one to apply and
    // takes balanced. This is the second send, after the draft's.
    model->selectOperatingMode(Catalogue::kCurveControl);
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[1].mode, FanMode::manual);
    EXPECT_EQ(sender.sent[1].presetName, "curve_balance");
    sender.accept();
    settle();
    // The status names the mode that the user picked, while the menu below names the preset that
    // it brought along.
    EXPECT_EQ(model->applyStatus().text, "Applied Curve Control");
    // The menu checks the preset that runs, and names it.
    EXPECT_EQ(model->selectedPreset(), Catalogue::kBalanced);
    EXPECT_EQ(model->activePresetTitle(), "Balanced");

    model->selectOperatingMode(Catalogue::kMacOSDefault);
    sender.accept();
    settle();
    model->selectOperatingMode(Catalogue::kCurveControl);
    // Leaving macOS default starts from no preset at all, which falls back to balanced just as the
    // custom entry did. The selection is right before this send is answered.
    EXPECT_EQ(model->selectedPreset(), Catalogue::kBalanced) << "not the none of macOS default";
    EXPECT_EQ(model->presetBar().menuTitle(), "Balanced");
}

TEST_F(FanPageActions, ASystemPresetInMacOSDefaultModeSwitchesToCurveControl) {
    model->applyPreset(Catalogue::kSilent);
    EXPECT_EQ(model->selectedFanMode(), Catalogue::kCurveControl);
    // One configuration carries both the change of mode and the curve; a separate send for the
    // mode would fail this count.
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].mode, FanMode::manual);
    EXPECT_EQ(sender.sent[0].presetName, "curve_silent");
    EXPECT_EQ(shapeOf(sender.sent[0].curve.points), (CurveShape{{0, 0}, {50, 0}, {65, 18}, {82, 42}, {100, 100}}));
    // The editor shows the preset in its own form.
    EXPECT_EQ(model->bands().currentBandTemperature, 50);
    EXPECT_EQ(model->bands().highBandFanPercent, 42);
    // Nothing has been answered yet. The manager takes the profile as the configuration goes out,
    // which is why a refusal has to put the old one back.
    EXPECT_EQ(fan.currentProfile.value(), "curve_silent");
}

TEST_F(FanPageActions, TheDraftIsNamedByTheFieldOrLiveCurve) {
    storePresets({presetNamed("Night")});
    // The list is read on a queue, so customPresets() can be relied on only after settling.
    model->reloadCustomPresets();
    settle();
    const auto night = model->customPresets().at(0);

    // A name of nothing but blanks counts as none once trimmed, so the draft goes out as Live
    // Curve and selects no stored preset.
    model->setCustomPresetName("  \t ");
    model->applyLiveDraftCurveFromTop();
    sender.accept();
    settle();
    EXPECT_EQ(sender.sent.back().presetName, "Live Curve");
    EXPECT_FALSE(model->selectedCustomPresetID());

    // The blanks around the name are trimmed before the search, so this finds the stored Night.
    model->setCustomPresetName(" Night ");
    model->applyLiveDraftCurveFromTop();
    sender.accept();
    settle();
    EXPECT_EQ(sender.sent.back().presetName, "Night");
    EXPECT_EQ(model->selectedCustomPresetID(), night.id);  // found by name
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"Curve applied", FanColorToken::green}));

    // No stored preset has this name, so the search finds nothing and the selection made for Night
    // is left as it was.
    model->setCustomPresetName("Other");
    model->applyLiveDraftCurveFromTop();
    EXPECT_EQ(model->selectedCustomPresetID(), night.id);  // a listed selection stays
    EXPECT_EQ(model->selectedFanMode(), Catalogue::kCurveControl);
    EXPECT_EQ(model->selectedPreset(), Catalogue::kCustomPreset);
}

TEST_F(FanPageActions, TheEditorsFormKeepsPointsThreeDegreesApart) {
    struct Case {
        const char* name;
        CurveShape given;
        CurveShape expected;
    };
    // In the first case 41 moves to 43 and 42 to 46, each three above the point before; 40 percent
    // rises to 50 so that the curve does not fall, and 100 percent is held at 99. In the second,
    // 99 degrees comes down to 97 to stay three below the fixed end at 100. Two points are too few
    // to fill the three handles, so balanced takes their place.
    const Case cases[] = {
        {"crowded temperatures",
         {{0, 0}, {40, 50}, {41, 40}, {42, 100}, {100, 100}},
         {{0, 0}, {40, 50}, {43, 50}, {46, 99}, {100, 100}}},
        {"a hot last point",
         {{0, 0}, {40, 30}, {60, 50}, {99, 70}, {100, 100}},
         {{0, 0}, {40, 30}, {60, 50}, {97, 70}, {100, 100}}},
        {"too few points", {{0, 0}, {100, 100}}, kBalancedShape},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shapeOf(Model::normalizedCurvePoints(pointsOf(c.given))), c.expected) << c.name;
}

TEST_F(FanPageActions, ARefusedApplyPutsBackWhatTheDaemonRuns) {
    // An accepted preset comes first, so the refusal below has a known running curve to return to,
    // one that differs from the balanced curve at the start.
    model->applyPreset(Catalogue::kPerformance);
    sender.accept();
    settle();

    model->applyPreset(Catalogue::kSilent);
    EXPECT_EQ(fan.currentCurve.value().name, "curve_silent");  // sent as the manager's configuration
    sender.refuse("fan control is held by the interlock");
    settle();

    EXPECT_EQ(fan.currentCurve.value().name, "curve_performance");
    EXPECT_EQ(fan.currentCurveRight.value().name, "curve_performance");
    EXPECT_EQ(fan.currentProfile.value(), "curve_performance");
    EXPECT_EQ(fan.fanMode.value(), FanMode::manual);
    // The saved copy has to go back too; otherwise the next start would restore a curve that the
    // daemon had refused.
    const auto stored = defaults.data("currentCurve").value();
    EXPECT_EQ(FanCurveSettings::fromJson(nlohmann::json::parse(stored.begin(), stored.end()))->name,
              "curve_performance");
    EXPECT_EQ(model->selectedPreset(), Catalogue::kPerformance);
    // The editor returns to the high point of Performance at 90 percent, where Silent had put it
    // at 42.
    EXPECT_EQ(model->bands().highBandFanPercent, 90);
    // The daemon's own message follows in brackets, behind the name of the preset that failed and
    // not of the one put back.
    EXPECT_EQ(model->applyStatus(),
              (FanPageStatus{"Could not apply Silent (fan control is held by the interlock)", FanColorToken::red}));
}

TEST_F(FanPageActions, AFailedModeSwitchDoesNotLeaveTheCardSelected) {
    model->selectOperatingMode(Catalogue::kCurveControl);
    EXPECT_EQ(model->selectedFanMode(), Catalogue::kCurveControl);
    // An answer left at its defaults stands for no answer at all, and the status says so in place
    // of a daemon message.
    sender.answer(FanConfigurationAnswer{});  // the daemon is gone
    settle();
    EXPECT_EQ(model->selectedFanMode(), Catalogue::kMacOSDefault);
    EXPECT_EQ(fan.fanMode.value(), FanMode::automatic);
    EXPECT_EQ(model->applyStatus().text, "Could not apply Curve Control (no answer)");

    // From here send() returns false and no completion follows, so the page has to undo the switch
    // from the return value alone.
    sender.refusesToSend = true;  // shutting down
    model->applyPreset(Catalogue::kSilent);
    settle();
    EXPECT_EQ(model->selectedFanMode(), Catalogue::kMacOSDefault);
    EXPECT_EQ(fan.fanMode.value(), FanMode::automatic);
    EXPECT_EQ(model->applyStatus().color, FanColorToken::red);
}

TEST_F(FanPageActions, ADragOfAHundredMovesSendsAHandfulEndingWithTheFinalCurve) {
    model->applyPreset(Catalogue::kBalanced);
    sender.accept();
    settle();
    // Clears the preset's own send, so that the count below is of the drag alone.
    sender.sent.clear();

    for (int move = 0; move < 100; ++move) {
        // The work point travels from 50 degrees and 40 percent to 69.8 and 69.7. That keeps it
        // between its neighbours at 45 and 78 degrees, so the spacing rule does not alter the
        // result.
        model->dragHandle(CurveHandle::work, 50 + move * 0.2, 40 + move * 0.3);
        if (move == 0) {
            EXPECT_TRUE(sender.sent.empty());  // applied on the next turn, not in the drag
        }
        mainQueue.runUntilIdle();
        // Answers come at moves 29, 59 and 89, far more slowly than the moves, so many moves pass
        // while one configuration is in flight. The page has to keep the newest curve and not a
        // queue of them.
        if (move % 30 == 29) sender.accept();
    }
    // Accepting one configuration can release the curve that waited behind it, so this goes on
    // until nothing is in flight.
    while (sender.inFlight()) {
        sender.accept();
        settle();
    }

    // Traced through, the drag comes to about five sends: one at the first move, one after each of
    // the three answers, and one for the last moves. Sending every move would make a hundred.
    EXPECT_LE(sender.sent.size(), 6u);
    const auto finalCurve = model->makeDraftCurve("Live Curve");
    EXPECT_EQ(shapeOf(sender.sent.back().curve.points), shapeOf(finalCurve.points));
    EXPECT_EQ(shapeOf(fan.currentCurve.value().points), shapeOf(finalCurve.points));
    EXPECT_EQ(model->bands().workBandTemperature, 70);  // round(50 + 99 × 0.2)
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"Curve applied", FanColorToken::green}));
    EXPECT_FALSE(model->isApplying());
}

TEST_F(FanPageActions, ADragIsMeasuredInTheChartAndIgnoredInMacOSDefault) {
    model->dragHandle(CurveHandle::current, {38, 214}, {600, 258});  // plot origin: 0 °C, 0 %
    EXPECT_EQ(model->bands().currentBandTemperature, 40);            // macOS default: nothing happens
    settle();
    EXPECT_TRUE(sender.sent.empty());

    model->applyPreset(Catalogue::kBalanced);
    sender.accept();
    settle();
    model->dragHandle(CurveHandle::current, {38, 214}, {600, 258});
    // Zero degrees would sit on the fixed first point, so the handle stops three degrees above it.
    // Zero percent is allowed and stays.
    EXPECT_EQ(model->bands().currentBandTemperature, 3);
    EXPECT_EQ(model->bands().currentBandFanPercent, 0);
}

TEST_F(FanPageActions, ALaterRefusalOfADragFallsBackToTheLastAcceptedCurve) {
    model->applyPreset(Catalogue::kBalanced);
    sender.accept();
    settle();
    // Each drag is followed by a main-queue turn, so the two positions become separate
    // configurations: the first goes out and the second waits for its answer.
    model->dragHandle(CurveHandle::high, 85, 95);
    mainQueue.runUntilIdle();
    model->dragHandle(CurveHandle::high, 90, 99);
    mainQueue.runUntilIdle();  // waits behind the first
    sender.accept();           // the first move is in force
    settle();
    // The settle above delivered the accept and let the waiting curve out, so this refuses the
    // move to 90 degrees and 99 percent.
    sender.refuse("");  // the second is not
    settle();

    // The high point returns to the first move at 85 and 95. Going back to the preset's 78 and 78
    // would throw away a change that the daemon already runs.
    EXPECT_EQ(shapeOf(fan.currentCurve.value().points), (CurveShape{{0, 0}, {45, 35}, {60, 55}, {85, 95}, {100, 100}}));
    EXPECT_EQ(model->bands().highBandTemperature, 85);
    // An empty reason adds no brackets to the text.
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"Curve not applied", FanColorToken::red}));
}

TEST_F(FanPageActions, NothingHappensWithoutSafeFanControl) {
    // The support is taken away after the model was built, so the page has to follow the
    // capability store and not remember what it saw at the start.
    setSafeFanControl(false);
    EXPECT_FALSE(model->fanControlsExecutable());
    EXPECT_FALSE(model->fanControlsPresented());
    // Gives the draft a name, so that the save further down has one to store under.
    model->setCustomPresetName("Night");
    model->selectOperatingMode(Catalogue::kCurveControl);
    model->applyPreset(Catalogue::kSilent);
    model->applyLiveDraftCurveFromTop();
    model->applyCustomPreset(presetNamed("Night"));
    model->dragHandle(CurveHandle::work, 50, 50);
    model->saveDraftPresetFromTop();
    model->deleteSelectedCustomPresetFromTop();
    settle();
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(model->selectedFanMode(), 1);
    // Still the fresh page's work point. The drag to 50 degrees must be ignored in the editor too,
    // not just kept from the sender.
    EXPECT_EQ(model->bands().workBandTemperature, 60);
    EXPECT_EQ(model->applyStatus().text, "Ready");
    // Saving and deleting are refused before they touch the disk, so not even an empty presets
    // file appears.
    EXPECT_FALSE(std::filesystem::exists(store.presetsURL()));

    capabilities.isLoaded.set(false);  // before the profile has loaded the page is not dimmed
    EXPECT_TRUE(model->fanControlsPresented());
}

TEST_F(FanPageActions, StatusTextsPutNamesInVerbatim) {
    // The name holds both an escaped percent sign and a placeholder. If the finished text were
    // formatted again, the doubled sign would shrink or the %s would be filled in.
    auto preset = presetNamed("100%% fan %s");
    model->applyCustomPreset(preset);
    sender.accept();
    settle();
    EXPECT_EQ(model->applyStatus().text, "Using 100%% fan %s");
    EXPECT_EQ(model->customPresetName(), "100%% fan %s");
}

TEST_F(FanPageActions, SyncTakesTheManagersModeAndCurve) {
    storePresets({presetNamed("Night", {{0, 0}, {30, 20}, {50, 40}, {70, 60}, {100, 100}})});
    fan.fanMode.set(FanMode::manual);
    fan.currentCurve.set(presetNamed("Night", {{0, 0}, {30, 20}, {50, 40}, {70, 60}, {100, 100}}));

    // The sync works in two steps: mode, preset entry and bands are taken from the manager at
    // once, while the stored presets are read on a queue. That is why the page still reports
    // updating and the custom preset's id is checked after settling.
    model->syncSelectionFromManager();
    EXPECT_EQ(model->selectedFanMode(), Catalogue::kCurveControl);
    EXPECT_EQ(model->selectedPreset(), Catalogue::kCustomPreset);  // a custom curve never reads as balanced
    EXPECT_EQ(model->bands().workBandTemperature, 50);
    EXPECT_TRUE(model->isUpdatingPresets());
    settle();
    ASSERT_EQ(model->customPresets().size(), 1u);
    EXPECT_EQ(model->selectedCustomPresetID(), model->customPresets()[0].id);
    EXPECT_EQ(model->activePresetTitle(), "Night");

    // With no stored preset to match, the earlier id must be dropped, and the title falls back to
    // the general one for custom curves.
    fan.currentCurve.set(presetNamed("Live Curve"));  // a curve no preset holds any more
    model->syncSelectionFromManager();
    settle();
    EXPECT_FALSE(model->selectedCustomPresetID());
    EXPECT_EQ(model->activePresetTitle(), "Custom");
    for (const auto& entry : model->presetBar().systemEntries()) EXPECT_FALSE(entry.checked) << entry.title;

    fan.fanMode.set(FanMode::automatic);
    // The manager still holds a system preset's curve here, but automatic mode takes precedence
    // and the page selects no preset.
    fan.currentCurve.set(FanCurveSettings::defaultPerformance());
    model->syncSelectionFromManager();
    EXPECT_EQ(model->selectedFanMode(), Catalogue::kMacOSDefault);
    EXPECT_EQ(model->selectedPreset(), Catalogue::kNoPreset);
}

// The manager's fan state may come after the page shows (the daemon's settings are read as the
// app starts) or change from elsewhere: a shown page the user has not touched follows it, sending
// nothing; a draft of the user's stands; a hidden page takes it when it shows again.
TEST_F(FanPageActions, AShownUntouchedPageFollowsTheManagersLaterState) {
    // The page follows the manager while it is shown, so it has to appear before the state changes
    // below. Mode and curve are set one after the other, and the page shows both without a queue
    // being run.
    model->pageAppeared();
    ASSERT_EQ(model->selectedFanMode(), Catalogue::kMacOSDefault);
    fan.fanMode.set(FanMode::manual);
    fan.currentCurve.set(presetNamed("Night", {{0, 0}, {30, 20}, {50, 40}, {70, 60}, {100, 100}}));
    EXPECT_EQ(model->selectedFanMode(), Catalogue::kCurveControl);
    EXPECT_EQ(model->selectedPreset(), Catalogue::kCustomPreset);
    EXPECT_EQ(model->bands().workBandTemperature, 50);
    EXPECT_EQ(model->bands().workBandFanPercent, 40);
    settle();
    EXPECT_TRUE(sender.sent.empty()) << "following the manager sends nothing";

    // The user moves a point: what the manager says meanwhile leaves the draft alone.
    model->stepHandle(CurveHandle::work, 1, 0);
    // One step up from the 50 degrees taken from the manager. From here the page holds a draft of
    // the user's.
    ASSERT_EQ(model->bands().workBandTemperature, 51);
    fan.currentCurve.set(presetNamed("Elsewhere", {{0, 0}, {35, 25}, {55, 45}, {75, 65}, {100, 100}}));
    EXPECT_EQ(model->bands().workBandTemperature, 51);
    settle();
    // The settle before this let the step's configuration go out, so there is one to accept.
    sender.accept();
    settle();

    model->pageDisappeared();
    fan.fanMode.set(FanMode::automatic);
    EXPECT_EQ(model->selectedFanMode(), Catalogue::kCurveControl) << "a hidden page is not redrawn";
    model->pageAppeared();
    // Showing the page again takes the manager's state afresh, even though the user had moved a
    // point before it was hidden.
    EXPECT_EQ(model->selectedFanMode(), Catalogue::kMacOSDefault);
    model->pageDisappeared();
}

TEST_F(FanPageActions, ObserversHearEveryChange) {
    int heard = 0;
    auto subscription = model->observe([&] { ++heard; });
    // The three changes come from different places: the page's own field, the app's language and
    // the hardware profile.
    model->setCustomPresetName("N");
    language.set("ko");
    setSafeFanControl(false);
    // A lower bound, because one change may be heard more than once: setSafeFanControl alone sets
    // two published values.
    EXPECT_GE(heard, 3);
    subscription.cancel();
    const int before = heard;
    // The toggle still changes although fan control is unsupported by now. The change itself goes
    // through, and the cancelled observer hears nothing of it.
    model->setToggle(5, true);
    EXPECT_EQ(heard, before);
    EXPECT_TRUE(model->toggle(5));
}

}  // namespace
}  // namespace quillmar::testing
