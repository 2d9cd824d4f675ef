/*
 * Tests how the workbench applies a mouse's stored pointer settings when that mouse is chosen,
 * moved or found again at start. A request is taken on the main queue, the settings are read and
 * written on the read queue, and the outcome returns to the main queue, which publishes the
 * selection and stores the profile. One application runs at a time, and a later request waits and
 * replaces another that is waiting. The tests run single queues by hand to stop between these
 * steps, and readCalls records the writes in order, so a missing, extra or misplaced write shows
 * up.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/SerialQueue.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"
#include "tests/support/GuiThreadGuard.h"

namespace quillmar::workbench {
namespace {

using F = UtilityBackendFeatureID;
using testing::en;
using utilities::input::UtilityMouseProfile;
using json = nlohmann::json;
using Details = std::map<std::string, std::string>;
using Calls = std::vector<std::string>;

// The simulated system begins at pointer speed 1.0, scroll speed 0.25 and the trackpad switch off;
// the expected writes and restores below are measured against these values. The stored settings
// and the plugged mice belong to the fixture, so they outlast a model that is replaced.
class WorkbenchMouseProfilesTest : public testing::WorkbenchModelFixture {
protected:
    // The monitor starts and stops on the lifecycle queue, the settings are written on the read
    // queue, and the news comes back on the main queue.
    void runAll() {
        // Each round follows the path of the work from start to write to news. Several rounds are
        // needed because an outcome on the main queue can start a waiting application, which goes
        // through the queues again.
        for (int round = 0; round < 6; ++round) {
            lifecycleQueue.runUntilIdle();
            readQueue.runUntilIdle();
            mainQueue.runUntilIdle();
        }
    }
    // Input from the mouse, long enough after the last that it takes over.
    void move(std::uint64_t handle) {
        // The step in time is needed for the mouse to count as the one in use. An assertion that
        // fails here leaves this helper only, and the calling test goes on.
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(mouseManager.input({.device = handle, .usagePage = 1, .usage = 0x30, .value = 4}));
    }
    // An unknown name marks the test as failed but does not stop it: the caller continues with an
    // empty id, so later failures in the same test may only follow from this one.
    std::string idOf(const std::string& name) {
        for (const auto& mouse : model->pointer().mouseDevices().value())
            if (mouse.name == name) return mouse.id;
        ADD_FAILURE() << "no mouse named " << name;
        return {};
    }
    // The profiles are stored as the bytes of a JSON text. With nothing stored the result is a
    // null value, which is distinct from an empty object.
    json storedProfiles() {
        const auto bytes = defaults.data("utility.workbench.mouse-profiles.v1");
        if (!bytes) return json();
        return json::parse(bytes->begin(), bytes->end());
    }
    // Two mice plugged into a started model, their lists delivered.
    UtilityWorkbenchModel& started() {
        auto& m = makeModel();
        m.pointer().startMouseProfiles();
        plugMouse(1, "Desk Mouse");
        plugMouse(2, "Travel Mouse");
        runAll();
        return m;
    }
    // The model made afresh over what was stored, as at the next start.
    UtilityWorkbenchModel& restarted() {
        // The old monitor is stopped before the new model takes over. From here on a test uses the
        // returned reference and not one it got from started().
        model->pointer().stopMouseProfiles();
        auto& m = makeModel();
        m.pointer().startMouseProfiles();
        runAll();
        return m;
    }
    static json profileJson(double pointerSpeed, double scrollSpeed) {
        return json{{"pointerSpeed", pointerSpeed}, {"scrollSpeed", scrollSpeed}};
    }
    // Changes only what is stored. The tests call restarted() afterwards, since it is a model made
    // afresh that has to pick the profiles up.
    void storeProfiles(const json& profiles) {
        const std::string text = profiles.dump();
        defaults.setData("utility.workbench.mouse-profiles.v1", std::vector<std::uint8_t>(text.begin(), text.end()));
    }
};

// Starting the mice and the keyboards opens their watch, which lists the input devices (sysfs):
// on the lifecycle queue, never on the GUI thread that runs the main queue; their news and the
// stop still arrive.
TEST_F(WorkbenchMouseProfilesTest, TheMonitorsStartAndStopOffTheGuiThread) {
    // Real threads take the place of the hand-run queues in this test, because the question is
    // which thread the work runs on.
    quillmar::testing::GuiThreadQueue gui;
    platform::SerialQueue audio{"audio"}, display{"display"}, read{"read"}, lifecycle{"lifecycle"};
    // An empty job passed to sync() waits until the queue has got through what was posted before
    // it. The passes repeat because work on one queue posts news to another.
    const auto settle = [&] {
        for (int pass = 0; pass < 3; ++pass) {
            lifecycle.sync([] {});
            read.sync([] {});
            gui.sync([] {});
        }
    };
    // Plugged in before there is a model, so the mouse can only be found by the listing done when
    // the monitor starts.
    plugMouse(1, "Desk Mouse");
    gui.sync([&] {
        model = std::make_unique<UtilityWorkbenchModel>(environmentOn(gui, audio, display, read, lifecycle));
        model->pointer().startMouseProfiles();
        model->keyboards().startKeyboardProfiles();
    });
    settle();
    // The model belongs to the GUI thread, so even reading its list is done there and the size is
    // handed back.
    EXPECT_EQ(gui.sync([&] { return model->pointer().mouseDevices().value().size(); }), 1u);
    EXPECT_TRUE(mice.isRunning());
    EXPECT_TRUE(input.keyboards.isMonitoring());
    gui.sync([&] {
        model->pointer().stopMouseProfiles();
        model->keyboards().stopKeyboardProfiles();
    });
    settle();
    EXPECT_FALSE(mice.isRunning());
    EXPECT_FALSE(input.keyboards.isMonitoring());
    // The model is a member of the fixture and would outlive the queues, which are local to this
    // test. It is destroyed here, on its own thread, while the queues it refers to still exist.
    gui.sync([&] { model.reset(); });
}

// A mouse without a profile of its own takes the system's settings as they are: its coming into
// use writes nothing, and its profile is stored with them.
TEST_F(WorkbenchMouseProfilesTest, ANewMouseInUseKeepsTheSystemsSettingsWritesNothingAndIsStored) {
    auto& m = started();
    const std::string desk = idOf("Desk Mouse");
    move(1);
    EXPECT_TRUE(readCalls.empty()) << "the monitor's news is taken on the main queue";
    mainQueue.runUntilIdle();
    // Running the main queue alone is enough to name the mouse in use. The selection and the
    // stored profile come later, once the read queue has done its part.
    EXPECT_EQ(m.pointer().activeMouseID().value(), desk);
    EXPECT_TRUE(m.isBusy(F::mousePointer));
    EXPECT_EQ(m.status().value().at(F::mousePointer), "working on Desk Mouse");
    EXPECT_TRUE(readCalls.empty()) << "the pointer settings are written on the read queue only";

    runAll();
    EXPECT_TRUE(readCalls.empty()) << "nothing written";
    EXPECT_FALSE(m.isBusy(F::mousePointer));
    EXPECT_EQ(m.pointer().selectedMouseID().value(), desk);
    EXPECT_EQ(m.pointer().pointerSpeed().value(), 1.0);
    EXPECT_EQ(m.pointer().scrollSpeed().value(), 0.25);
    EXPECT_EQ(m.status().value().at(F::mousePointer), "");
    EXPECT_EQ(m.status().value().at(F::mouseTrackpadIgnore), en("utility.ui.6609ccb10f"));
    EXPECT_EQ(defaults.string("utility.workbench.selected-mouse.v1"), desk);
    // 1.0 and 0.25 are what the system had, taken over into the new profile together with the
    // switch that is off.
    EXPECT_EQ(storedProfiles()[desk]["pointerSpeed"], 1.0);
    EXPECT_EQ(storedProfiles()[desk]["scrollSpeed"], 0.25);
    EXPECT_EQ(storedProfiles()[desk]["featureToggles"]["mouse-trackpad-ignore"], false);

    const auto lines = journal();
    // The detection is logged before any operation has begun and so carries generation 0. The
    // application that follows is generation 1, which its closing entry reports with the speeds in
    // force.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(std::tie(lines[0].action, lines[0].result), std::tie("device-activated", "detected"));
    EXPECT_EQ(lines[0].details, (Details{{"has_profile", "false"}, {"operation_generation", "0"}}));
    EXPECT_EQ(std::tie(lines[1].action, lines[1].result), std::tie("request", "started"));
    EXPECT_EQ(lines[2].feature, "mouse-pointer");
    EXPECT_EQ(std::tie(lines[2].action, lines[2].result), std::tie("auto-apply", "verified"));
    EXPECT_EQ(
        lines[2].details,
        (Details{
            {"device_id", desk}, {"pointer_speed", "1.00"}, {"scroll_speed", "0.25"}, {"operation_generation", "1"}}));
}

// A session whose pointers lack the scroll speed (no libinput scrolling distance): a mouse is
// still chosen, its pointer speed and switches put in force, and only the scroll speed is left
// out, with the reason on its row.
TEST_F(WorkbenchMouseProfilesTest, WithoutAScrollSpeedAMouseIsStillChosenAndOnlyTheScrollSpeedIsLeftOut) {
    pointer.scrollUnavailable = "No pointing device of this session has a scrolling speed setting.";
    // A hundred failures are far more than the calls made here, so in effect each scroll call
    // fails for the whole test.
    pointer.failures = {{"read scroll", 100}, {"set scroll", 100}};  // as such a session answers
    started();
    const std::string desk = idOf("Desk Mouse"), travel = idOf("Travel Mouse");
    // The profile asks for a scroll speed of 0.9, but the expected calls hold the pointer speed
    // alone: the scroll speed is not even attempted, since a failed write would undo the rest.
    storeProfiles(
        json{{desk, json{{"pointerSpeed", 2.0}, {"scrollSpeed", 0.9}, {"featureToggles", {{"mouse-reverse", true}}}}}});
    auto& m = restarted();

    m.pointer().selectMouseProfile(desk);
    runAll();
    EXPECT_EQ(readCalls, (Calls{"pointer 2.00"}));
    EXPECT_EQ(m.pointer().selectedMouseID().value(), desk);
    EXPECT_TRUE(m.isOn(F::mouseReverse)) << "its switches are in force";
    EXPECT_FALSE(m.statusErrors().value().contains(F::mousePointer));
    EXPECT_EQ(m.status().value().at(F::mousePointer), en("utility.pointer.scroll_unavailable"));

    readCalls.clear();
    m.pointer().selectMouseProfile(travel);
    runAll();
    EXPECT_TRUE(readCalls.empty()) << "a mouse without a profile keeps what the system has";
    EXPECT_EQ(m.pointer().selectedMouseID().value(), travel);
    // Desk Mouse's speed of 2.0 was still in force when Travel Mouse was chosen, so the new
    // profile begins with 2.0 and not with the 1.0 the system had at first.
    EXPECT_EQ(storedProfiles()[travel]["pointerSpeed"], 2.0);
}

TEST_F(WorkbenchMouseProfilesTest, AStoredProfileIsAppliedWithoutBeingStoredAgainAndItsOffsetIsHeld) {
    started();
    const std::string travel = idOf("Travel Mouse");
    // The ids come from a first model, because a profile can only be stored under an id that is
    // known. Both speeds differ from the system's 1.0 and 0.25, so both have to be written.
    storeProfiles(json{{travel, json{{"pointerSpeed", 2.5},
                                     {"scrollSpeed", 0.75},
                                     {"featureToggles", {{"mouse-smooth", true}}},
                                     {"smoothDistanceOffset", 3.5}}}});
    auto& reloaded = restarted();
    const json before = storedProfiles();

    move(2);
    runAll();
    EXPECT_EQ(readCalls, (Calls{"pointer 2.50", "scroll 0.75"})) << "the trackpad switch is off already";
    EXPECT_EQ(reloaded.pointer().selectedMouseID().value(), travel);
    // Only the value in use is limited. The stored profile keeps its 3.5, as the comparison with
    // before shows.
    EXPECT_EQ(reloaded.pointer().smoothDistanceOffset().value(), 2.0) << "an offset beyond the range is held to 2";
    EXPECT_TRUE(reloaded.isOn(F::mouseSmooth)) << "the profile's switches are put in force";
    EXPECT_EQ(storedProfiles(), before) << "a mouse with a profile is not stored again";
}

TEST_F(WorkbenchMouseProfilesTest, WhileASliderIsDraggedOnlyTheEditorsOwnApplicationStarts) {
    auto& m = started();
    const std::string desk = idOf("Desk Mouse"), travel = idOf("Travel Mouse");
    m.pointer().selectMouseProfile(desk);
    runAll();
    readCalls.clear();

    m.pointer().setMouseEditing(true);
    // Parked and not refused: it stays waiting through the edit, while the editor's own request
    // below goes past it and is applied to Desk Mouse.
    m.pointer().selectMouseProfile(travel);
    EXPECT_FALSE(m.isBusy(F::mousePointer)) << "a choice made while dragging waits";
    m.pointer().setPointerSpeed(0.8);
    // Works on the selected mouse, still Desk Mouse. The pointer speed goes from 1.0 to 0.8, and
    // the scroll speed is equal to what the system has and is left alone.
    m.pointer().applySelectedMouseSpeeds();
    EXPECT_TRUE(m.isBusy(F::mousePointer)) << "releasing the slider applies at once";
    runAll();
    EXPECT_EQ(readCalls, (Calls{"pointer 0.80"})) << "the scroll speed is what the system has";
    EXPECT_EQ(m.pointer().selectedMouseID().value(), desk);

    // Stored meanwhile: the parked choice takes the newest profile of its mouse.
    auto edited = m.pointer().mouseProfiles().value();
    EXPECT_EQ(edited.at(desk).pointerSpeed, 0.8);
    storeProfiles(json{{desk, edited.at(desk).toJson()}, {travel, profileJson(2.0, 0.3)}});
    auto& again = restarted();
    again.pointer().setMouseEditing(true);
    again.pointer().selectMouseProfile(travel);
    // Cleared after the restart, so that anything the start itself wrote is not counted. What
    // follows is written by the parked choice alone.
    readCalls.clear();
    // The end of editing is what lets the parked choice run. Without this call Travel Mouse would
    // go on waiting, as it did in the first half.
    again.pointer().setMouseEditing(false);
    runAll();
    EXPECT_EQ(readCalls, (Calls{"pointer 2.00", "scroll 0.30"}));
    EXPECT_EQ(again.pointer().selectedMouseID().value(), travel);
}

TEST_F(WorkbenchMouseProfilesTest, ApplicationsRequestedWhileOneRunsWaitAndOnlyTheLastIsKept) {
    started();
    const std::string desk = idOf("Desk Mouse"), travel = idOf("Travel Mouse");
    // The two mice have different speeds, so the recorded calls tell whose profile was written: a
    // run for Travel Mouse would show as "pointer 2.00" and "scroll 0.30".
    storeProfiles(json{{desk, profileJson(1.5, 0.5)}, {travel, profileJson(2.0, 0.3)}});
    auto& m = restarted();
    // The read queue is not run until runAll(), so this application stays unfinished while the two
    // moves below come in.
    m.pointer().selectMouseProfile(desk);
    move(2);
    mainQueue.runUntilIdle();  // Travel Mouse asks while Desk Mouse is applied: parked
    move(1);
    mainQueue.runUntilIdle();  // then Desk Mouse again: replaces it
    runAll();
    EXPECT_EQ(readCalls, (Calls{"pointer 1.50", "scroll 0.50"}))
        << "Travel Mouse's never ran; Desk Mouse's again found the system as it wants it";
    EXPECT_EQ(m.pointer().selectedMouseID().value(), desk);

    // The trackpad switch in flight holds an application back until it finishes.
    readCalls.clear();
    // The toggle writes to the same pointer settings as an application does. If both ran together,
    // a restore by one could undo the other, so the application waits and "trackpad on" is the
    // first write.
    m.setToggle(true, F::mouseTrackpadIgnore);
    m.pointer().selectMouseProfile(travel);
    EXPECT_FALSE(m.isBusy(F::mousePointer));
    runAll();
    EXPECT_EQ(m.pointer().selectedMouseID().value(), travel);
    EXPECT_EQ(readCalls.front(), "trackpad on");
}

TEST_F(WorkbenchMouseProfilesTest, AMouseWhoseProfileIsPutInForceIsTheOneInUseAndThePageHearsOfIt) {
    auto& m = started();
    const std::string desk = idOf("Desk Mouse"), travel = idOf("Travel Mouse");
    move(1);
    runAll();
    ASSERT_EQ(m.pointer().activeMouseID().value(), desk);
    std::vector<std::optional<std::string>> heard;
    // The subscription is held in a variable so that it lasts through the test. Subscribing does
    // not report the present value, which is why heard is still empty after the next step.
    const auto subscription = m.pointer().activeMouseID().subscribe([&](const auto& id) { heard.push_back(id); });

    m.pointer().selectMouseProfile(travel);
    // The read queue is left waiting on purpose. The profile is not in force yet, so Desk Mouse
    // must still be the one in use.
    mainQueue.runUntilIdle();
    EXPECT_TRUE(heard.empty()) << "nothing changes before the profile is in force";
    runAll();
    EXPECT_EQ(m.pointer().activeMouseID().value(), travel);
    EXPECT_EQ(heard, (std::vector<std::optional<std::string>>{travel}));

    // The monitor already counts it in use, so moving it brings no news; the same mouse chosen
    // again is announced no second time.
    move(2);
    m.pointer().selectMouseProfile(travel);
    runAll();
    EXPECT_EQ(m.pointer().activeMouseID().value(), travel);
    EXPECT_EQ(heard.size(), 1u);

    // A choice that fails leaves the mouse in use as it was.
    pointer.failures = {{"read pointer", 1}};
    m.pointer().selectMouseProfile(desk);
    runAll();
    EXPECT_EQ(m.pointer().activeMouseID().value(), travel);
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(WorkbenchMouseProfilesTest, AFailedWriteIsRolledBackAndAFailedRollbackRefusesEveryLaterRequest) {
    started();
    const std::string desk = idOf("Desk Mouse");
    storeProfiles(json{{desk, profileJson(1.5, 0.5)}});
    auto& m = restarted();
    const auto stored = storedProfiles();
    // Set to differ from the usual off state, so that the restore can be recognised by its
    // "trackpad on".
    pointer.value = true;
    // One failure hits the write of 0.50 and the restore of 0.25 then succeeds. The failed write
    // is recorded too, which is why five calls are expected. The trackpad is written back although
    // the application had not reached it.
    pointer.failures = {{"set scroll", 1}};
    m.pointer().selectMouseProfile(desk);
    runAll();
    EXPECT_EQ(readCalls, (Calls{"pointer 1.50", "scroll 0.50", "pointer 1.00", "scroll 0.25", "trackpad on"}))
        << "the old pointer speed, scroll speed and trackpad switch are written back";
    EXPECT_EQ(pointer.pointer, 1.0);
    EXPECT_FALSE(m.isBusy(F::mousePointer));
    EXPECT_EQ(m.statusErrors().value().at(F::mousePointer), "The pointer setting could not be changed (set scroll).");
    // The choice is undone as a whole: no mouse is selected, the stored profiles are the same as
    // before, and since the restore succeeded, later requests are still accepted.
    EXPECT_FALSE(m.pointer().selectedMouseID().value());
    EXPECT_EQ(storedProfiles(), stored);
    EXPECT_FALSE(m.pointer().mouseRecoveryFailed());

    readCalls.clear();
    // With two failures the restore of 0.25 fails as well. The trackpad is still written after it,
    // but the state of the system is no longer known, and this is what sets mouseRecoveryFailed().
    pointer.failures = {{"set scroll", 2}};
    m.pointer().selectMouseProfile(desk);
    runAll();
    EXPECT_EQ(readCalls, (Calls{"pointer 1.50", "scroll 0.50", "pointer 1.00", "scroll 0.25", "trackpad on"}))
        << "every restore is attempted even when one fails";
    EXPECT_TRUE(m.pointer().mouseRecoveryFailed());
    EXPECT_EQ(m.statusErrors().value().at(F::mousePointer),
              "The input device could not confirm restoration of the previous pointer setting.");

    readCalls.clear();
    // Both ways in are tried, a choice by the user and a mouse coming into use. A further
    // application would take the unknown settings as the ones to restore.
    m.pointer().selectMouseProfile(desk);
    move(2);
    runAll();
    EXPECT_TRUE(readCalls.empty()) << "nothing is applied on top of settings in an unknown state";
    EXPECT_FALSE(m.isBusy(F::mousePointer));
}

TEST_F(WorkbenchMouseProfilesTest, AfterStartTheLastSelectedMouseIsRestoredWithTheFirstListThatHasIt) {
    auto& first = started();
    // The mouse has no profile yet, so choosing it stores the system's own 1.0 and 0.25. These are
    // the values the restore is expected to bring back.
    first.pointer().selectMouseProfile(idOf("Desk Mouse"));
    runAll();
    const std::string deskID = *first.pointer().selectedMouseID().value();
    mouseManager.unplug(1);
    readCalls.clear();

    auto& m = restarted();
    EXPECT_TRUE(readCalls.empty()) << "the last selected mouse is not here yet";
    // Without this change the restore would find nothing to write and could not be seen in the
    // calls. The scroll speed is still 0.25, so the pointer speed is written alone.
    pointer.pointer = 2.0;  // changed meanwhile
    plugMouse(1, "Desk Mouse");
    runAll();
    EXPECT_EQ(readCalls, (Calls{"pointer 1.00"})) << "its stored profile holds what the system had";
    EXPECT_EQ(m.pointer().selectedMouseID().value(), deskID);
    EXPECT_EQ(m.pointer().activeMouseID().value(), deskID) << "the restored mouse is the one in use";
    const auto lines = journal();
    EXPECT_EQ(lines.back().action, "startup-restore");

    // Unplugged: the selection goes, the profile stays.
    mouseManager.unplug(1);
    runAll();
    EXPECT_FALSE(m.pointer().selectedMouseID().value());
    // The profile has to survive the unplugging, or the mouse could not be given its settings when
    // it returns.
    EXPECT_TRUE(m.pointer().mouseProfiles().value().contains(deskID));
}

TEST_F(WorkbenchMouseProfilesTest, AMouseWithoutAStoredProfileIsNotRestoredAtStart) {
    // The id belongs to neither of the two mice and has no profile, so there is nothing to apply.
    // The start must not fall back to a mouse that happens to be listed.
    defaults.setString("utility.workbench.selected-mouse.v1", "nobody-stored-this");
    auto& m = started();
    EXPECT_TRUE(readCalls.empty());
    EXPECT_FALSE(m.pointer().selectedMouseID().value());
}

TEST_F(WorkbenchMouseProfilesTest, ResultsOfAnEndedLifecycleOrAGoneMouseChangeNothingButPutTheSystemBack) {
    auto& m = started();
    const std::string desk = idOf("Desk Mouse");
    // Stopped before the work ran: nothing is written, the busy mark goes.
    m.pointer().selectMouseProfile(desk);
    // The request is still waiting for the read queue. When it runs, its lifecycle is over, so it
    // must write nothing and yet let go of the busy mark.
    m.pointer().stopMouseProfiles();
    runAll();
    EXPECT_TRUE(readCalls.empty());
    EXPECT_FALSE(m.isBusy(F::mousePointer));
    EXPECT_TRUE(m.pointer().mouseDevices().value().empty());

    // Unplugged while being applied: the settings go back, quietly.
    m.pointer().startMouseProfiles();
    runAll();
    m.pointer().selectMouseProfile(desk);
    mouseManager.unplug(1);
    mainQueue.runUntilIdle();  // the list without it arrives before the outcome
    runAll();
    // Desk Mouse has no profile, so applying it wrote nothing and these three calls are the
    // restore. A restore writes each setting without comparing it first, unlike an application,
    // which skips what is already right.
    EXPECT_EQ(readCalls, (Calls{"pointer 1.00", "scroll 0.25", "trackpad off"}));
    EXPECT_FALSE(m.isBusy(F::mousePointer));
    EXPECT_FALSE(m.statusErrors().value().contains(F::mousePointer));
    EXPECT_FALSE(m.pointer().selectedMouseID().value());
}

TEST_F(WorkbenchMouseProfilesTest, AStaleWorkerLeavesTheBusyMarkOfANewerOperation) {
    auto& m = started();
    m.pointer().selectMouseProfile(idOf("Desk Mouse"));
    // Turned off and on again while the work waits; a newer operation of the feature begins.
    m.pointer().stopMouseProfiles();
    m.pointer().startMouseProfiles();
    runAll();
    EXPECT_FALSE(m.isBusy(F::mousePointer));

    m.pointer().selectMouseProfile(idOf("Desk Mouse"));
    m.pointer().stopMouseProfiles();
    m.pointer().startMouseProfiles();
    // Begun directly on the model, with no work behind it, so nothing but the stale worker could
    // take its busy mark away.
    const auto newer = m.beginQueuedOperation(F::mousePointer, "newer");
    // Only these two queues are run, which is enough for the stale work to run and its outcome to
    // be delivered.
    readQueue.runUntilIdle();
    mainQueue.runUntilIdle();
    EXPECT_TRUE(m.isBusy(F::mousePointer)) << "the stale worker cleared the mark of operation " << newer;
    EXPECT_EQ(m.status().value().at(F::mousePointer), "newer");
}

TEST_F(WorkbenchMouseProfilesTest, TheDistanceSliderStoresTheSelectedMousesOffset) {
    auto& m = started();
    m.pointer().applySmoothDistance();
    EXPECT_TRUE(journal().empty()) << "nothing without a selected mouse";
    const std::string desk = idOf("Desk Mouse");
    m.pointer().selectMouseProfile(desk);
    runAll();
    // Moving the slider changes the value in use; the profile is stored by applySmoothDistance().
    m.pointer().setSmoothDistanceOffset(1.25);
    m.pointer().applySmoothDistance();
    EXPECT_EQ(m.pointer().mouseProfiles().value().at(desk).smoothDistanceOffset, 1.25);
    EXPECT_EQ(storedProfiles()[desk]["smoothDistanceOffset"], 1.25);
    const auto lines = journal();
    EXPECT_EQ(lines.back().feature, "mouse-smooth");
    EXPECT_EQ(std::tie(lines.back().action, lines.back().result), std::tie("distance", "applied"));
    // The generation is 0 although choosing the mouse was an operation: that one counted for
    // mouse-pointer, and the entry here is for mouse-smooth, which is changed without a queued
    // operation.
    EXPECT_EQ(lines.back().details, (Details{{"offset", "1.25"}, {"operation_generation", "0"}}));
}

}  // namespace
}  // namespace quillmar::workbench
