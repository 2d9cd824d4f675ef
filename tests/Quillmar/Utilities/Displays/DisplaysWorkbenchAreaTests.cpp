// The workbench's display rows over the simulated panel and two monitors: the list and its
// read-back, brightness, volume and calibration over DDC/CI, the brightness keys and live peek.
#include "platform/core/SerialQueue.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"
#include "tests/support/GuiThreadGuard.h"

namespace quillmar::workbench::testing {
namespace {

using Feature = UtilityBackendFeatureID;
using platform::BrightnessKey;
using platform::SimulatedDisplaySet;

constexpr std::uint32_t panel = SimulatedDisplaySet::builtInID;
constexpr std::uint32_t left = SimulatedDisplaySet::leftMonitorID;    // "DP-1", 60 of 100, bus 4
constexpr std::uint32_t right = SimulatedDisplaySet::rightMonitorID;  // "HDMI-1", 40 of 80, buses 6 and 7

// Steps the model by hand: a request is made, the monitor work waits on displayQueue, and its
// result comes back through mainQueue. Nothing reaches the rows until a test runs the queues, with
// settle or one at a time, which is how the tests look at the states in between.
class WorkbenchDisplaysTest : public WorkbenchModelFixture {
protected:
    void SetUp() override { makeModel(); }

    void settle() { settleDisplays(); }
    // An empty text stands for a feature that has no status yet, so tests can check that one was
    // left alone.
    std::string status(Feature id) {
        const auto shown = model->status().value();
        const auto found = shown.find(id);
        return found == shown.end() ? "" : found->second;
    }
    bool marked(Feature id) { return model->statusErrors().value().contains(id); }
    // Searches the list as it stands at the call. An id that is not listed throws, which fails the
    // test at once, so call refreshed or otherwise fill the list first.
    const UtilityDisplayRow& row(std::uint32_t id) {
        for (const auto& r : model->displays().displayRows().value())
            if (r.id == id) return r;
        throw std::out_of_range("no row");
    }
    // Reads the simulated monitor itself, past the model, to tell what was written from what the
    // rows show. The monitor must be plugged in and have the control.
    std::uint16_t control(std::uint32_t id, std::uint8_t code) {
        return displays.set.ddcMonitor(id)->control(code)->current;
    }
    // Counts the writes a monitor received, which shows whether steps were merged or a needless
    // write was left out.
    std::size_t setsTo(std::uint32_t id) { return displays.set.ddcMonitor(id)->setsReceived().size(); }
    void refreshed() {
        model->displays().refreshDisplays();
        settle();
    }
};

TEST_F(WorkbenchDisplaysTest, TheListHoldsTheExternalMonitorsReadOffTheMainQueue) {
    model->displays().refreshDisplays();
    EXPECT_TRUE(model->displays().displayRows().value().empty()) << "nothing before the display queue ran";
    settle();
    // Brightness is current over maximum, so 40 of 80 shows as 0.5. Volume stays empty because a
    // refresh does not fill it in; a read-back or a volume change does. The built-in panel is
    // missing from the list.
    const std::vector<UtilityDisplayRow> expected{
        {left, "DP-1", "7789:30000:1234567", 0.6, 100, std::nullopt},
        {right, "HDMI-1", "4268:41249:8765", 0.5, 80, std::nullopt},
    };
    EXPECT_EQ(model->displays().displayRows().value(), expected);
    // With the brightness feature off the status is left alone.
    EXPECT_EQ(status(Feature::displayBrightness), "");
}

TEST_F(WorkbenchDisplaysTest, AMonitorThatStopsAnsweringKeepsWhatItLastSaid) {
    model->setToggle(true, Feature::displayBrightness);
    settle();
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.46f77ca304", "2"));

    displays.set.setFailingBus(4, true);
    // Changed behind the failing bus: if the refresh still got through, the row would show 0.1
    // instead of 0.6.
    displays.set.ddcMonitor(left)->setControl(0x10, {10, 100});
    refreshed();
    EXPECT_EQ(row(left).brightness, 0.6);
    EXPECT_EQ(row(left).brightnessMaximum, 100);
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.46f77ca304", "2"))
        << "a monitor that answered before still counts as readable";

    // Unlike a monitor that falls silent, one that is gone loses its row.
    displays.set.unplug(left);
    displays.set.unplug(right);
    refreshed();
    EXPECT_TRUE(model->displays().displayRows().value().empty());
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.0bc86d96af"));
}

// Every refresh reads each monitor over DDC; a burst of screen changes is one more refresh,
// not one per change.
TEST_F(WorkbenchDisplaysTest, RefreshesAskedForWhileOneRunsBecomeOneMore) {
    // The first call queues a refresh; the other three find it under way and are remembered as a
    // single one to follow.
    model->displays().refreshDisplays();
    model->displays().refreshDisplays();
    model->displays().refreshDisplays();
    model->displays().refreshDisplays();
    EXPECT_EQ(displayQueue.pendingCount(), 1u);
    displays.set.ddcMonitor(left)->setControl(0x10, {30, 100});  // the displays changed meanwhile
    // The queues are run one round by hand, because settle would go straight on through the second
    // refresh and hide the dropped result.
    displayQueue.runUntilIdle();
    mainQueue.runUntilIdle();
    EXPECT_TRUE(model->displays().displayRows().value().empty()) << "the overtaken list is not shown";
    EXPECT_EQ(displayQueue.pendingCount(), 1u) << "exactly one further refresh";
    settle();
    EXPECT_EQ(row(left).brightness, 0.3);
    EXPECT_EQ(displayQueue.pendingCount(), 0u);
}

TEST_F(WorkbenchDisplaysTest, AReadBackShowsBothControlsAndJournalsWhetherEachAnswered) {
    refreshed();
    displays.set.ddcMonitor(right)->setControl(0x62, {20, 50});
    model->displays().readDisplayControls(row(right));
    // Both texts are set at once, before the display queue has run.
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.6ad684d5f3", "HDMI-1"));
    EXPECT_EQ(status(Feature::displayVolume), en("utility.ui.6ad684d5f3", "HDMI-1"));
    settle();
    // 20 of 50. The scale is the monitor's own maximum, not 100.
    EXPECT_EQ(row(right).volume, 0.4);
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.7a222e9c6f", "HDMI-1"));
    EXPECT_EQ(status(Feature::displayVolume), en("utility.ui.91612ee426", "HDMI-1"));
    // These marked texts do not begin with the display's name, so no line shows them.
    EXPECT_EQ(model->displays().displayReadbackStatus(Feature::displayVolume, row(right)), std::nullopt);

    displays.set.setFailingBus(4, true);
    model->displays().readDisplayControls(row(left));
    settle();
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.f1997f7765", "DP-1"));
    EXPECT_TRUE(marked(Feature::displayBrightness));
    EXPECT_TRUE(marked(Feature::displayVolume));
    // A failed read-back leaves the last known brightness in the row.
    EXPECT_EQ(row(left).brightness, 0.6);

    const auto events = journal();
    // Two read-backs with two entries each, brightness before volume; the refresh at the start
    // adds none. So entry 0 is the right monitor's brightness and entry 3 the left one's volume.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].feature, "display-ddc-brightness");
    EXPECT_EQ(events[0].action, "read");
    EXPECT_EQ(events[0].details.at("supported"), "true");
    EXPECT_EQ(events[3].feature, "display-ddc-volume");
    EXPECT_EQ(events[3].details.at("supported"), "false");
    // The reading was carried out, so it counts as verified even though the control did not
    // answer; the difference is in "supported".
    EXPECT_EQ(events[3].result, "verified");
}

// The match is on the beginning of the text, which is why a status meant for a line has to start
// with the display's name.
TEST_F(WorkbenchDisplaysTest, ALineShowsOnlyTheStatusThatNamesItsDisplay) {
    const UtilityDisplayRow dp{.id = left, .name = "DP-1"};
    const UtilityDisplayRow hdmi{.id = right, .name = "HDMI-1"};
    model->setStatus(Feature::displayBrightness, "DP-1 50%");
    EXPECT_EQ(model->displays().displayReadbackStatus(Feature::displayBrightness, dp), "DP-1 50%");
    EXPECT_EQ(model->displays().displayReadbackStatus(Feature::displayBrightness, hdmi), std::nullopt);
    // This text does begin with the name, yet a live peek status is not a read-back and stays off
    // the line.
    model->setStatus(Feature::displayLivePeek, "DP-1 live");
    EXPECT_EQ(model->displays().displayReadbackStatus(Feature::displayLivePeek, dp), std::nullopt);
}

TEST_F(WorkbenchDisplaysTest, BrightnessGoesThroughTheCalibrationAndPreviewDoesNot) {
    refreshed();
    model->displays().setDisplayBrightness(0.5, row(left));
    EXPECT_EQ(status(Feature::displayBrightness), "working on DP-1");
    settle();
    // No calibration is stored yet, so 0.5 is simply half of the maximum of 100.
    EXPECT_EQ(control(left, 0x10), 50);
    EXPECT_EQ(status(Feature::displayBrightness), "DP-1 50%");

    // Given as shares of the hardware range; with a maximum of 100 they are stored as raw 20, 40
    // and 80, under the monitor's identity key.
    model->displays().saveDisplayCalibration({0.2, 0.4, 0.8}, row(left));
    settle();
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.b3e81bbc3d", "DP-1"));
    const utilities::displays::BrightnessCalibration stored{20, 40, 80};
    EXPECT_EQ(model->displays().displayCalibrations().at("7789:30000:1234567"), stored);
    const auto bytes = defaults.data(std::string(utilities::displays::DisplaysWorkbenchArea::displayCalibrationKey));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(nlohmann::json::parse(bytes->begin(), bytes->end()),
              nlohmann::json::parse(R"({"7789:30000:1234567":{"minimum":20,"midpoint":40,"maximum":80}})"));

    // Now 0.5 means the midpoint 40, and 0.75 is halfway from 40 to 80, so 60. The row keeps the
    // value asked for, not the raw share 0.6.
    for (const auto& [value, written] : std::vector<std::pair<double, int>>{{0.5, 40}, {0.75, 60}}) {
        model->displays().setDisplayBrightness(value, row(left));
        settle();
        EXPECT_EQ(control(left, 0x10), written) << value;
        EXPECT_DOUBLE_EQ(*row(left).brightness, value);
    }
    // A preview has to reach raw values directly, since it is used to find the calibration points:
    // 0.5 writes 50 although the stored midpoint is 40.
    model->displays().previewDisplayCalibration(0.5, row(left));
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.51a83f9646", "DP-1"));
    settle();
    EXPECT_EQ(control(left, 0x10), 50);
    EXPECT_EQ(status(Feature::displayBrightness), "DP-1 raw 50%");

    // A later read-back shows the calibrated scale.
    model->displays().readDisplayControls(row(left));
    settle();
    // The preview left the monitor at raw 50, a quarter of the way from 40 to 80, which is 0.625
    // on the calibrated scale.
    EXPECT_DOUBLE_EQ(*row(left).brightness, 0.5 + 0.5 * 10 / 40);

    const auto events = journal();
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].action, "apply");
    EXPECT_EQ(events[0].result, "verified");
}

TEST_F(WorkbenchDisplaysTest, PercentagesAreTruncatedAndVolumeIsLinear) {
    refreshed();
    model->displays().setDisplayVolume(2.0 / 3, row(right));  // 33.3 of 50 → 33
    settle();
    EXPECT_EQ(control(right, 0x62), 33);
    // Taken from what was written, 33 of 50, and not from the two thirds asked for.
    EXPECT_EQ(status(Feature::displayVolume), "HDMI-1 66%");
    EXPECT_DOUBLE_EQ(*row(right).volume, 33.0 / 50);
    // In doubles 0.29 × 100 is 28.999999999999996, which plain truncation would show as 28%.
    model->displays().setDisplayVolume(0.29, row(left));
    settle();
    EXPECT_EQ(status(Feature::displayVolume), "DP-1 29%") << "29 of 100 is 29%, whatever 0.29 × 100 comes to";
}

TEST_F(WorkbenchDisplaysTest, FailuresShowTheirReasonAndLeaveTheRowAlone) {
    refreshed();
    // Made by hand, because the list does not hold the panel.
    const UtilityDisplayRow builtIn{.id = panel, .name = "eDP-1"};
    model->displays().setDisplayVolume(0.5, builtIn);
    settle();
    EXPECT_TRUE(marked(Feature::displayVolume));

    // Two identical monitors cannot keep a calibration apart.
    model->displays().saveDisplayCalibration({0.2, 0.4, 0.8}, UtilityDisplayRow{.id = left, .name = "DP-1"});
    // This row carries no identity key, so there is nothing to store a calibration under and the
    // refusal comes before any work is queued.
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.1f27e0a815"));
    EXPECT_EQ(displayQueue.pendingCount(), 0u) << "the display is not touched";

    // The minimum lies above the midpoint. The calibration is refused as a whole and nothing is
    // stored.
    model->displays().saveDisplayCalibration({0.5, 0.4, 0.8}, row(left));
    settle();
    EXPECT_TRUE(marked(Feature::displayBrightness));
    EXPECT_TRUE(model->displays().displayCalibrations().empty());

    // The right monitor sits on two buses, so both have to fail before it stops answering.
    displays.set.setFailingBus(6, true);
    displays.set.setFailingBus(7, true);
    model->displays().setDisplayBrightness(0.5, row(right));
    settle();
    EXPECT_TRUE(marked(Feature::displayBrightness));
    EXPECT_EQ(row(right).brightness, 0.5);

    // A monitor without a DDC path reads as such, in the pack's words.
    model->displays().setDisplayBrightness(0.5, UtilityDisplayRow{.id = 99, .name = "gone"});
    settle();
    EXPECT_TRUE(marked(Feature::displayBrightness));
}

// --- Brightness keys.

TEST_F(WorkbenchDisplaysTest, KeyPressesDuringAPassAreAppliedTogetherInTheNext) {
    model->setToggle(true, Feature::displayBrightness);
    EXPECT_TRUE(model->isBusy(Feature::displayBrightness)) << "until the display queue has started the keys";
    displayQueue.runUntilIdle();
    mainQueue.runUntilIdle();
    EXPECT_FALSE(model->isBusy(Feature::displayBrightness));
    settle();
    // The key steps below act on the listed monitors, so the list must be filled before the first
    // press.
    ASSERT_EQ(model->displays().displayRows().value().size(), 2u);

    displays.set.press(BrightnessKey::up);
    mainQueue.runUntilIdle();
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.39b61da054"));
    EXPECT_EQ(displayQueue.pendingCount(), 1u);
    // With the first press this makes twenty steps. They are collected for the worker already
    // queued, so the count of jobs must not grow.
    for (int i = 0; i < 19; ++i) displays.set.press(BrightnessKey::up);
    mainQueue.runUntilIdle();
    EXPECT_EQ(displayQueue.pendingCount(), 1u) << "one worker drains every step";
    settle();
    // Twenty steps are a full sweep (sixteen), applied in one pass.
    EXPECT_EQ(control(left, 0x10), 100);
    EXPECT_EQ(control(right, 0x10), 80);
    // One write for the whole burst; a pass per press would send the monitor a string of slow DDC
    // writes.
    EXPECT_EQ(setsTo(left), 1u);
    EXPECT_EQ(row(left).brightness, 1.0);
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.cc4afcb623", "2"));

    // Already at the top: no write, and still adjusted.
    displays.set.press(BrightnessKey::up);
    settle();
    // The monitor counts as adjusted even though no write was needed, so the status still says 2.
    EXPECT_EQ(setsTo(left), 1u);
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.cc4afcb623", "2"));
}

TEST_F(WorkbenchDisplaysTest, OneStepIsASixteenthAndEachDisplayIsCountedByItsOutcome) {
    // Set before the feature is switched on, so that the list is read with 0.5 as the starting
    // point.
    displays.set.ddcMonitor(left)->setControl(0x10, {50, 100});
    model->setToggle(true, Feature::displayBrightness);
    settle();
    displays.set.setFailingBus(6, true);
    displays.set.setFailingBus(7, true);
    displays.set.press(BrightnessKey::up);
    settle();
    EXPECT_EQ(control(left, 0x10), 56);  // 0.5 + 1/16 = 0.5625 of 100, rounded
    // The monitor that took the step and the one that failed are counted in separate parts of one
    // line, joined by a dot.
    EXPECT_EQ(status(Feature::displayBrightness),
              en("utility.ui.cc4afcb623", "1") + " · " + en("utility.ui.7dea8a2cc8", "1"));

    displays.set.unplug(right);
    // The refresh takes the right monitor off the list, so it no longer counts in the next pass.
    refreshed();
    displays.set.unplug(left);  // still listed: now without a DDC path
    displays.set.press(BrightnessKey::down);
    settle();
    EXPECT_EQ(status(Feature::displayBrightness),
              en("utility.ui.cc4afcb623", "0") + " · " + en("utility.ui.fe1ff12284", "1"));
}

TEST_F(WorkbenchDisplaysTest, SwitchingOffDuringABurstDropsThePassUnderWay) {
    model->setToggle(true, Feature::displayBrightness);
    settle();
    displays.set.press(BrightnessKey::down);
    mainQueue.runUntilIdle();
    displayQueue.runUntilIdle();  // the pass ran; its result waits for the main queue
    // The result is already waiting when the switch goes off. When it arrives it must be
    // recognised as stale, or it would overwrite both the switched-off status and the row.
    model->setToggle(false, Feature::displayBrightness);
    mainQueue.runUntilIdle();
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.6609ccb10f"));
    EXPECT_EQ(row(left).brightness, 0.6) << "the stale pass is not shown";

    // Off, a key changes nothing.
    displays.set.press(BrightnessKey::down);
    settle();
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.6609ccb10f"));
    EXPECT_EQ(displayQueue.pendingCount(), 0u);
}

TEST_F(WorkbenchDisplaysTest, KeysThatCannotBeHeardTurnTheFeatureBackOff) {
    // Has to come before the switch, since that is when listening is tried. The attempt runs on
    // the display queue, so the feature turns itself off again only when its answer comes back.
    displays.set.setKeysAvailable(false);
    model->setToggle(true, Feature::displayBrightness);
    settle();
    EXPECT_FALSE(model->isOn(Feature::displayBrightness));
    EXPECT_FALSE(model->isBusy(Feature::displayBrightness));
    EXPECT_EQ(status(Feature::displayBrightness), en("utility.ui.6ebb9355da"));
    EXPECT_TRUE(marked(Feature::displayBrightness));
}

// Listening to the brightness keys opens a connection to the display server: the switch starts
// and stops the listener on the display queue, never on the GUI thread that runs the main queue.
class BrightnessKeysOffTheGuiThread : public WorkbenchModelFixture {};

TEST_F(BrightnessKeysOffTheGuiThread, TheSwitchStartsAndStopsTheKeysOnTheDisplayQueue) {
    quillmar::testing::GuiThreadQueue gui;
    // Real threads take the place of the hand-run queues, because the point here is which thread
    // does the work.
    platform::SerialQueue audio{"audio"}, display{"display"}, read{"read"}, lifecycle{"lifecycle"};
    // Syncing an empty job waits for all that was queued before it. Work goes from one queue to
    // the other and back, so a single round could return too early.
    const auto settle = [&] {
        for (int pass = 0; pass < 3; ++pass) {
            display.sync([] {});
            gui.sync([] {});
        }
    };
    gui.sync(
        [&] { model = std::make_unique<UtilityWorkbenchModel>(environmentOn(gui, audio, display, read, lifecycle)); });
    gui.sync([&] { model->setToggle(true, Feature::displayBrightness); });
    settle();
    // The model belongs to the GUI thread, so its state is read there too.
    EXPECT_TRUE(gui.sync([&] { return model->isOn(Feature::displayBrightness); }));
    EXPECT_FALSE(gui.sync([&] { return model->isBusy(Feature::displayBrightness); }));
    // Heard: the press is handed to the area's main queue.
    displays.set.press(BrightnessKey::up);
    // The fixture's mainQueue is not run in this test. A press therefore stays visible as one
    // pending job, and the count staying at 1 later shows the second press was not heard.
    EXPECT_EQ(mainQueue.pendingCount(), 1u);
    gui.sync([&] { model->setToggle(false, Feature::displayBrightness); });
    settle();
    displays.set.press(BrightnessKey::up);
    EXPECT_EQ(mainQueue.pendingCount(), 1u) << "no longer heard";
    // The model outlives this test body as a fixture member, while the queues it uses do not. It
    // has to be taken down here, on its own thread, before they go.
    gui.sync([&] { model.reset(); });
}

// --- Live peek.

TEST_F(WorkbenchDisplaysTest, APeekShowsTheCentreOfTheDisplayUntilStopped) {
    const UtilityDisplayRow dp{.id = left, .name = "DP-1"};
    // The second call arrives while the first start is still under way; the peek comes up as if
    // asked for once.
    model->displays().startLivePeek(dp);
    model->displays().startLivePeek(dp);
    EXPECT_TRUE(model->displays().livePeekStarting().value());
    EXPECT_EQ(status(Feature::displayLivePeek), en("utility.ui.922b40e3f9"));
    settle();
    EXPECT_TRUE(model->displays().livePeekRunning().value());
    EXPECT_EQ(status(Feature::displayLivePeek), en("utility.ui.a2590d1984", "DP-1"));
    const auto configuration = displays.capture.lastConfiguration();
    ASSERT_TRUE(configuration);
    // Centred in an area of 1920 by 1080: half the width and height, with 480 left over on both
    // sides and 270 above and below.
    EXPECT_EQ(configuration->sourceRect, (platform::DisplayFrame{480, 270, 960, 540}));

    ASSERT_TRUE(displays.capture.deliverFrame(1, 2, 3));
    mainQueue.runUntilIdle();
    ASSERT_TRUE(model->displays().livePeekImage().value());
    EXPECT_EQ(model->displays().livePeekImage().value()->width, 960u);

    ASSERT_TRUE(displays.capture.deliverFrame(4, 5, 6));  // reaches the main queue after the stop
    model->displays().stopLivePeek();
    settle();
    // The waiting frame was delivered before the stop but handled after it. It must be dropped, or
    // the picture would come back for a peek that has ended.
    EXPECT_FALSE(model->displays().livePeekImage().value());
    EXPECT_FALSE(model->displays().livePeekRunning().value());
    EXPECT_FALSE(displays.capture.running());
    EXPECT_EQ(status(Feature::displayLivePeek), en("utility.ui.1fc7b15841"));
    EXPECT_EQ(journal().at(0).action, "start");
}

TEST_F(WorkbenchDisplaysTest, AStartOvertakenByAStopIsEndedWhenItArrives) {
    const UtilityDisplayRow dp{.id = left, .name = "DP-1"};
    // Neither call has reached the display queue yet, so the stop has no running stream to end.
    // The start must find out on its return that it is no longer wanted and shut the capture down.
    model->displays().startLivePeek(dp);
    model->displays().stopLivePeek();
    EXPECT_EQ(status(Feature::displayLivePeek), en("utility.ui.1fc7b15841"));
    settle();
    EXPECT_FALSE(model->displays().livePeekRunning().value());
    EXPECT_FALSE(displays.capture.running());

    // Stop, then start again before the first start came back: only the second runs.
    model->displays().startLivePeek(dp);
    model->displays().stopLivePeek();
    model->displays().startLivePeek(UtilityDisplayRow{.id = right, .name = "HDMI-1"});
    // The first start must neither show itself as running nor end the second one, so both the
    // status and the capture are checked for the right monitor.
    settle();
    EXPECT_TRUE(model->displays().livePeekRunning().value());
    EXPECT_EQ(status(Feature::displayLivePeek), en("utility.ui.a2590d1984", "HDMI-1"));
    EXPECT_EQ(displays.capture.lastConfiguration()->display, right);
}

TEST_F(WorkbenchDisplaysTest, APeekThatCannotStartOrThatTheServiceEndsSaysWhy) {
    model->displays().startLivePeek(UtilityDisplayRow{.id = panel, .name = "eDP-1"});  // not listed by the service
    settle();
    EXPECT_FALSE(model->displays().livePeekStarting().value());
    EXPECT_TRUE(marked(Feature::displayLivePeek));
    // A failed start is journalled as "operation", where one that succeeds is journalled as
    // "start".
    EXPECT_EQ(journal().at(0).action, "operation");

    // The failure must not leave the peek stuck: a start for another display works straight after
    // it.
    model->displays().startLivePeek(UtilityDisplayRow{.id = left, .name = "DP-1"});
    settle();
    ASSERT_TRUE(model->displays().livePeekRunning().value());
    // The stream ends from the service's side, without a stop. The service's own words become the
    // status, marked as an error, once the main queue has run.
    displays.capture.failStream("The display is no longer connected.");
    mainQueue.runUntilIdle();
    EXPECT_FALSE(model->displays().livePeekRunning().value());
    EXPECT_EQ(status(Feature::displayLivePeek), "The display is no longer connected.");
    EXPECT_TRUE(marked(Feature::displayLivePeek));
}

}  // namespace
}  // namespace quillmar::workbench::testing
