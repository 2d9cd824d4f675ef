// The sleep page's rules on the keep-awake runtime's simulations: its rows and switches, the
// prevent-sleep requests, the shared battery cut-off and the battery history.
#include <gtest/gtest.h>

#include "Quillmar/Power/Sleep/SleepBatteryCutoffSliderGeometry.h"
#include "Quillmar/Power/Sleep/SleepFeatureCatalogue.h"
#include "Quillmar/UIKit/DS.h"
#include "tests/Quillmar/Power/Sleep/SleepPageFixture.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using power::SleepFeature::displayKeepAwake;
using power::SleepFeature::preventSleep;
using power::SleepFeature::virtualClamshell;

// Drives the sleep page's model without a window. A case sets the battery, the hardware profile or
// a service through the fakes, acts through flip or a model call, lets the queues run, then checks
// what the row shows and what reached the link or the stored settings. The model shares the
// fixture's sleep state, so a test can play the manager's part by writing that state itself.
// Prevent-sleep answers wait until a test calls complete, while a virtual clamshell intent is
// stored inside the call. The catalogue and slider geometry cases need no fixture.
class SleepPageModelTest : public SleepPageFixture {
protected:
    // Keeps the model's order, so the comparisons pin the order of the rows as well as which ones
    // are there.
    std::vector<std::int64_t> visibleIDs() const {
        std::vector<std::int64_t> ids;
        for (const auto& spec : model.visibleFeatureSpecs("en")) ids.push_back(spec.id);
        return ids;
    }
    // The row's switch: it writes the new state, then tells the page.
    void flip(std::int64_t id, bool on) {
        // The order matters: the row already shows the new state when the handler runs, so a
        // refusal has to be seen as the switch going back.
        model.setToggle(id, on);
        model.handleFeatureToggle(id, on);
        // A prevent-sleep row can still be busy after this, because the fake link holds its answer
        // until complete is called.
        settle();
    }
};

// The specs are asked for in Korean and still have to hold text keys, so the catalogue hands out
// keys and not translated words.
TEST(SleepFeatureCatalogue, RecordsNameTheirKeysAndConnections) {
    struct Case {
        std::int64_t id;
        std::string title, base, connection;
        bool greyOut;
    };
    // The title key does not follow from the base: row 25 is titled "status_sleep_prevent" while
    // its description is "feature.sleep.prevent_system_sleep.desc". That is why each case spells
    // out both.
    const Case cases[] = {
        {25, "status_sleep_prevent", "feature.sleep.prevent_system_sleep", "set_system_sleep_disabled", false},
        {27, "feature.sleep.prevent_display_sleep", "feature.sleep.prevent_display_sleep", "IOPM display assertion",
         false},
        {28, "status_virtual_display", "feature.sleep.virtual_clamshell", "CGVirtualDisplay", true},
    };
    const auto specs = power::SleepFeatureCatalogue::makeSpecs("ko");
    // Stops the test here on a wrong count, since the loop runs over the specs and indexes the
    // cases with the same number.
    ASSERT_EQ(specs.size(), 3u);
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(specs[i].id, c.id);
        EXPECT_EQ(specs[i].title, c.title);
        EXPECT_EQ(specs[i].uiLabel, c.base + ".desc");
        EXPECT_EQ(specs[i].result, c.base + ".result");
        EXPECT_EQ(specs[i].modal, (std::vector<std::string>{c.base + ".modal.1", c.base + ".modal.2",
                                                            c.base + ".modal.3", c.base + ".modal.4"}));
        EXPECT_EQ(specs[i].isDesktopGreyOut, c.greyOut);
        EXPECT_EQ(power::SleepFeatureCatalogue::connectionLabel(c.id), c.connection);
    }
    // 26 falls in the gap between the ids 25 and 27: an id without a row gets an empty label.
    EXPECT_EQ(power::SleepFeatureCatalogue::connectionLabel(26), "");
}

TEST_F(SleepPageModelTest, TheVirtualClamshellRowNeedsALid) {
    EXPECT_EQ(visibleIDs(), (std::vector<std::int64_t>{25, 27, 28}));
    setProfile(false);
    EXPECT_EQ(visibleIDs(), (std::vector<std::int64_t>{25, 27}));
}

TEST_F(SleepPageModelTest, TheBatteryPanelHidesOnlyForALoadedProfileWithoutBattery) {
    struct Case {
        bool loaded, hasBattery, shown;
    };
    // The first case is the odd one: a profile that says "no battery" but is not loaded yet still
    // shows the panel, so it does not vanish before the hardware is known.
    for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{true, true, true}}) {
        setProfile(true, c.hasBattery);
        // Written after setProfile, so the case's own value is the one that stands when the panel
        // is checked.
        capabilities.isLoaded.set(c.loaded);
        EXPECT_EQ(model.showsBatteryPanel(), c.shown) << c.loaded << c.hasBattery;
    }
}

TEST_F(SleepPageModelTest, ShowingThePageReadsTheIntentsAndEvensTheCutoffs) {
    sleep.userIntendedDarkKeepAliveEnabled.set(true);
    sleep.displayKeepAliveEnabled.set(true);
    sleep.virtualDisplayEnabled.set(false);
    // The two cut-offs start apart on purpose. Showing the page makes the sleep cut-off win: the
    // slider reads 30 and the clamshell setting goes from 60 to 30.
    sleep.sleepBatteryCutoffPercent.set(30);
    sleep.virtualClamshellBatteryCutoffPercent.set(60);
    showPage();
    EXPECT_TRUE(model.isOn(preventSleep));
    EXPECT_TRUE(model.isOn(displayKeepAwake));
    EXPECT_FALSE(model.isOn(virtualClamshell));
    EXPECT_EQ(model.sleepBatteryCutoffSlider(), 30);
    EXPECT_EQ(sleep.virtualClamshellBatteryCutoffPercent.value(), 30);
}

TEST_F(SleepPageModelTest, OnlyTheLatestPreventSleepRequestMovesTheRow) {
    showPage();
    flip(preventSleep, true);
    EXPECT_TRUE(model.isBusy(preventSleep));
    flip(preventSleep, false);
    flip(preventSleep, true);
    // All three requests went out although none was answered, so a busy row still takes a flip.
    // Their places in this list are the indexes given to complete below.
    ASSERT_EQ(link.requests, (std::vector<bool>{true, false, true}));

    // Request 0 asked for the same state as the newest one, so the row's position could not give a
    // wrong match away; only the busy mark can.
    link.complete(0, true);
    EXPECT_TRUE(model.isBusy(preventSleep)) << "an older answer is ignored";
    // The daemon refused the newest: the manager's intent is what the row shows.
    sleep.userIntendedDarkKeepAliveEnabled.set(false);
    // The fake stored true when this request was made, so the intent has to be lowered first for
    // the row to come back off.
    link.complete(2, false);
    EXPECT_FALSE(model.isBusy(preventSleep));
    EXPECT_FALSE(model.isOn(preventSleep));
    EXPECT_FALSE(model.preventSleep());
}

TEST_F(SleepPageModelTest, TheDisplaySwitchHoldsTheDisplayAwakeAtOnce) {
    showPage();
    flip(displayKeepAwake, true);
    EXPECT_TRUE(sleep.displayKeepAliveEnabled.value());
    // Counted by type and name, so a second lock taken under the same name would fail here too.
    EXPECT_EQ(assertions.heldCount(Type::noDisplaySleep, "Quillmar Stay Awake"), 1u);
    EXPECT_TRUE(link.reconciles.empty()) << "no reconcile needed";
    flip(displayKeepAwake, false);
    EXPECT_FALSE(sleep.displayKeepAliveEnabled.value());
    EXPECT_TRUE(assertions.held().empty());
}

TEST_F(SleepPageModelTest, TheVirtualClamshellSwitchShowsOnOnlyWhileTheDisplayRuns) {
    showPage();
    // The fake link only records a reconcile, so this hook plays the runtime. It starts the
    // display before the reconcile call returns, in time for the model to see whether one runs.
    link.onReconcile = [&] {
        if (sleep.virtualDisplayEnabled.value()) virtualDisplays.startVirtualDisplay();
    };
    flip(virtualClamshell, true);
    EXPECT_EQ(link.intents.back(), std::make_pair(true, std::string("sleep-page-toggle")));
    EXPECT_EQ(link.reconciles.back(), "sleep-page-toggle-virtual-clamshell");
    EXPECT_TRUE(model.isOn(virtualClamshell));
    // Otherwise the display from the first half would still be running, and the second flip would
    // have a reason to stay on.
    virtualDisplays.stopVirtualDisplay();

    // A real monitor keeps the virtual display from starting: the switch goes back.
    displays.addDisplay({.id = 0, .builtIn = false, .vendor = 0x10AC, .screenName = "DELL"});
    flip(virtualClamshell, true);
    EXPECT_FALSE(model.isOn(virtualClamshell));
    EXPECT_FALSE(model.virtualClamshell());
}

TEST_F(SleepPageModelTest, WithoutALidTheVirtualClamshellSnapsBackAndWritesNothing) {
    setProfile(false);
    showPage();
    flip(virtualClamshell, true);
    EXPECT_FALSE(model.isOn(virtualClamshell));
    // The fake records an intent before it weighs the profile, so an empty list shows that the
    // model itself held the request back.
    EXPECT_TRUE(link.intents.empty());
    EXPECT_TRUE(link.reconciles.empty());
}

TEST_F(SleepPageModelTest, ABatteryBelowTheCutoffRefusesSwitchingOn) {
    struct Case {
        std::optional<std::int64_t> battery;
        bool refused;
    };
    // Cut-off 40: one point of margin below it.
    const Case cases[] = {{39, false}, {38, true}, {std::nullopt, false}};
    // Both settings get the same value, so evening them out when the page is shown changes nothing
    // and both rows are measured against 40.
    sleep.sleepBatteryCutoffPercent.set(40);
    sleep.virtualClamshellBatteryCutoffPercent.set(40);
    showPage();
    for (const auto& c : cases) {
        // An unknown charge is traced as -1.
        SCOPED_TRACE(c.battery.value_or(-1));
        setBattery(c.battery);
        for (const std::int64_t id : {preventSleep, virtualClamshell}) {
            link.requests.clear();
            link.intents.clear();
            // Only moves the row. The check that follows both answers and, when it refuses, puts
            // the row back: at 38 the charge is below 39, at 39 it is not, and an unknown charge
            // refuses nothing.
            model.setToggle(id, true);
            EXPECT_EQ(model.blockBatteryCutoffIfNeeded(id, true), c.refused);
            EXPECT_EQ(model.isOn(id), !c.refused);
            // Puts an accepted row back to off so that the next case starts from the same place.
            model.setToggle(id, false);
        }
        EXPECT_FALSE(model.blockBatteryCutoffIfNeeded(displayKeepAwake, true)) << "the display is never blocked";
        EXPECT_FALSE(model.blockBatteryCutoffIfNeeded(preventSleep, false)) << "switching off is never blocked";
    }
    setBattery(20);
    // The loop called the check directly; this goes the whole way through the handler, which has
    // to refuse before anything is sent or stored.
    flip(preventSleep, true);
    EXPECT_TRUE(link.requests.empty()) << "a refused switch sends nothing";
    EXPECT_FALSE(sleep.userIntendedDarkKeepAliveEnabled.value());
}

TEST_F(SleepPageModelTest, TheSliderStoresOnlyCutoffs) {
    struct Case {
        double written, stored;
    };
    // Cut-offs are stored in tens from 20 to 80. 45 lies midway and goes down to 40, 46 goes up to
    // 50, 54.6 is nearer to 50 than to 60, and 5 and 95 are held to the ends.
    for (const Case c : {Case{45, 40}, Case{46, 50}, Case{44.5, 40}, Case{54.6, 50}, Case{5, 20}, Case{95, 80}}) {
        model.setSleepBatteryCutoffSlider(c.written);
        EXPECT_EQ(model.sleepBatteryCutoffSlider(), c.stored) << c.written;
    }
}

TEST_F(SleepPageModelTest, ACommittedCutoffGoesToBothSettingsAndTheRuntime) {
    showPage();
    model.applySharedSleepBatteryCutoff(70);
    EXPECT_EQ(model.sleepBatteryCutoffSlider(), 70);
    EXPECT_EQ(model.sharedSleepBatteryCutoffPercent(), 70);
    EXPECT_EQ(sleep.sleepBatteryCutoffPercent.value(), 70);
    EXPECT_EQ(sleep.virtualClamshellBatteryCutoffPercent.value(), 70);
    // Storing the values is not enough: the runtime has to be told to weigh its state against the
    // new limit.
    EXPECT_EQ(link.reconciles.back(), "sleep-shared-cutoff-slider");
}

TEST_F(SleepPageModelTest, ACutoffAboveTheBatteryTurnsTheShownSwitchesOff) {
    showPage();
    // The charge is lowered before the intents are set, so both rows are on at 59 when the cut-off
    // starts to move.
    setBattery(59);
    sleep.userIntendedDarkKeepAliveEnabled.set(true);
    sleep.virtualDisplayEnabled.set(true);
    ASSERT_TRUE(model.isOn(preventSleep) && model.isOn(virtualClamshell));
    model.applySharedSleepBatteryCutoff(60);  // 59 is not below 59
    EXPECT_TRUE(model.isOn(preventSleep));
    // 70 less the point of margin is 69, and 59 is below that, so this time both rows go off.
    model.applySharedSleepBatteryCutoff(70);
    EXPECT_FALSE(model.isOn(preventSleep));
    EXPECT_FALSE(model.isOn(virtualClamshell));
    EXPECT_TRUE(sleep.userIntendedDarkKeepAliveEnabled.value()) << "the intent stays; the runtime decides";
}

TEST_F(SleepPageModelTest, TheBatteryHistoryTicksWhileThePageIsShown) {
    showPage();
    ASSERT_EQ(model.telemetryRecords().size(), 1u) << "the first read is written and shown";
    EXPECT_EQ(model.telemetryRecords()[0].percent, 80);
    EXPECT_EQ(model.powerInfo().batteryPercent, 80);
    EXPECT_EQ(model.batteryLevel(), 80);
    // Later counts are taken relative to this one, so the test does not depend on how many reads
    // showing the page took. The fake counts charge snapshots here, not battery level calls.
    const int reads = battery.reads;
    battery.percent = 79;
    // Ten seconds bring exactly one more read.
    advance(10'000ms);
    EXPECT_EQ(battery.reads, reads + 1);
    EXPECT_EQ(model.telemetryRecords().back().percent, 79);

    model.pageHidden();
    // Three times the span that brought a read above, so a timer left running would show.
    advance(30'000ms);
    EXPECT_EQ(battery.reads, reads + 1) << "no reads while hidden";
}

TEST_F(SleepPageModelTest, WithoutABatteryReadingTheHistoryIsOnlyRead) {
    battery.percent = std::nullopt;
    showPage();
    EXPECT_TRUE(model.telemetryRecords().empty());
    // Looks at the file itself, because an empty list alone would not prove that nothing was
    // written.
    EXPECT_FALSE(std::filesystem::exists(telemetry.paths().logURL)) << "nothing made up is written";
    EXPECT_FALSE(model.batteryLevel());
}

TEST_F(SleepPageModelTest, ReadingTheBatteryNeverRunsOnTheMainQueue) {
    // Calls pageShown directly, since showPage would also run the first read. Draining the main
    // queue alone leaves the count at 0; only the read queue brings it to 1.
    model.pageShown();
    mainQueue.runUntilIdle();
    EXPECT_EQ(battery.reads, 0);
    readQueue.runUntilIdle();
    EXPECT_EQ(battery.reads, 1);
}

TEST_F(SleepPageModelTest, RowsFollowTheIntentsAsTheManagerPublishesThem) {
    showPage();
    // No settle follows: the row has to change within the same call that publishes the intent.
    sleep.userIntendedDarkKeepAliveEnabled.set(true);
    EXPECT_TRUE(model.isOn(preventSleep));
    sleep.virtualDisplayEnabled.set(true);
    EXPECT_TRUE(model.isOn(virtualClamshell));
    const auto before = model.revision.value();
    sleep.virtualDisplayEnabled.set(false);
    // Checks only that the number grew, so one change may raise it by more than one.
    EXPECT_GT(model.revision.value(), before);
}

TEST_F(SleepPageModelTest, ARowSaysWhenItsServiceIsMissing) {
    showPage();
    for (const std::int64_t id : {preventSleep, displayKeepAwake, virtualClamshell})
        EXPECT_EQ(model.statusKey(id), std::nullopt);

    assertions.setUnavailable("systemd-logind is not running on the system bus");
    displays.setVirtualDisplayUnavailable("virtual displays cannot be made in this desktop session");
    // The services went away after the page was shown, so it is shown again before the rows are
    // asked.
    model.pageShown();
    settle();
    EXPECT_EQ(model.statusKey(preventSleep), "sleep.status.keep_awake_unavailable");
    EXPECT_EQ(model.statusKey(displayKeepAwake), "sleep.status.display_unavailable");
    EXPECT_EQ(model.statusKey(virtualClamshell), "sleep.status.virtual_display_unavailable");

    assertions.setUnavailable(std::nullopt);
    // The service is back but refuses this one kind of lock. That is a different status from a
    // missing service, and it is seen once the switch has tried to take the lock.
    assertions.setRefused(Type::noDisplaySleep, "denied");
    model.pageShown();
    flip(displayKeepAwake, true);
    EXPECT_EQ(model.statusKey(displayKeepAwake), "sleep.status.display_failed");
}

TEST(SleepBatteryCutoffSliderGeometry, MarksSitOnTheRowAndTheSelectedOneStandsOut) {
    using Geometry = power::SleepBatteryCutoffSliderGeometry;
    // A row 324 wide keeps 12 free at each end, which leaves 300 for the marks from 20 to 80. 50
    // is halfway, so it sits at 12 + 150 = 162.
    const auto marks = Geometry::marks();
    EXPECT_EQ(Geometry::tickX(20, marks, 324), 12);
    EXPECT_EQ(Geometry::tickX(50, marks, 324), 162);
    EXPECT_EQ(Geometry::tickX(80, marks, 324), 312);
    EXPECT_EQ(Geometry::tickX(90, marks, 324), 312) << "clamped";
    EXPECT_EQ(Geometry::tickX(50, marks, 10), 12.5) << "at least one point of track";
    EXPECT_EQ(Geometry::tickX(25, {20}, 100), 12 + 76) << "a single mark: the offset itself, clamped";
    // With no marks at all the range falls back to 20 to 80.
    const auto range = Geometry::range({});
    EXPECT_EQ(range.lower, 20);
    EXPECT_EQ(range.upper, 80);

    struct Case {
        std::int64_t mark;
        double value;
        double height;
        uikit::DynamicColor tick;
    };
    // A mark counts as selected when the value is near it, not only when equal: 50.2 selects 50
    // and 29.5 selects 30. At 50, the unselected marks 70 and 30 still differ in height and
    // opacity.
    const Case cases[] = {
        {50, 50.2, 10, uikit::DS::blue()},
        {70, 50, 10, uikit::DS::textTer().opacity(0.85)},
        {30, 50, 6, uikit::DS::textTer().opacity(0.45)},
        {30, 29.5, 10, uikit::DS::blue()},
    };
    for (const auto& c : cases) {
        const auto style = Geometry::tickStyle(c.mark, c.value);
        EXPECT_EQ(style.height, c.height) << c.mark;
        EXPECT_EQ(style.tick, c.tick) << c.mark;
    }
}

}  // namespace
}  // namespace quillmar::testing
