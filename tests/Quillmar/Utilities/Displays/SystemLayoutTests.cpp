/*
 * Exercises reading, matching and applying display layouts against a simulated set of three
 * displays. Most tests capture the current layout, edit a copy and apply it, then compare what is
 * read back or which error case is thrown. Faults switched on in the simulated set stand for a
 * system that cannot list displays, read a mode or complete a change. The last test puts a
 * controller on top of the layout transport, with a manual queue driving the rollback, and follows
 * a change through rollback, unplugging and confirmation.
 */
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Displays/SystemLayout.h"
#include "platform/core/ManualQueue.h"
#include "platform/display/SimulatedDisplaySet.h"
#include "tests/Quillmar/Utilities/Displays/ThrownDisplayError.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::displays {
namespace {

using Case = DisplayControllerError::Case;
using platform::SimulatedDisplaySet;
using testing::thrownCase;
using namespace std::chrono_literals;

// Starts from a default fault and lets the caller switch on what it needs. Passing an empty Fault
// to setFault clears it again.
SimulatedDisplaySet::Fault fault(const std::function<void(SimulatedDisplaySet::Fault&)>& set) {
    SimulatedDisplaySet::Fault f;
    set(f);
    return f;
}

// Member order matters: displays needs clock, profiles needs temp, and layout needs both displays
// and profiles. The profile folder itself is created only in SetUp, after layout is built.
class SystemLayoutTest : public ::testing::Test {
protected:
    platform::ManualClock clock;
    SimulatedDisplaySet displays{clock};
    testing::TempDir temp;
    std::filesystem::path profiles = temp.path() / "icc";
    SystemLayout layout{displays, {profiles}};

    void SetUp() override { std::filesystem::create_directories(profiles); }

    // The vendor must be present in the layout, since the search result is dereferenced directly.
    // The reference points into the vector, so adding a display can invalidate it.
    DisplayLayout::State& stateOf(DisplayLayout& l, std::uint32_t vendor) {
        return *std::find_if(l.displays.begin(), l.displays.end(),
                             [&](const auto& s) { return s.identity.vendor == vendor; });
    }
};

TEST_F(SystemLayoutTest, CaptureReadsEveryDisplaySortedByIdentity) {
    const auto captured = layout.capture();
    ASSERT_EQ(captured.displays.size(), 3u);
    // The identity's text joins vendor, model, serial and a 1 or 0 for built-in. Sorting puts
    // vendor 1552 first, then 4268 and 7789, and the indices below rely on that.
    EXPECT_EQ(captured.displays[0].identity, (DisplayIdentity{1552, 41001, 0, "Display-1552-41001-0-1", true}));
    EXPECT_EQ(captured.displays[1].identity.vendor, 4268u);
    EXPECT_EQ(captured.displays[2].identity.vendor, 7789u);
    EXPECT_EQ(captured.displays[2].origin, (DisplayLayout::Point{-2560, -200}));
    EXPECT_EQ(captured.displays[0].mode, (DisplayMode{11, 1512, 982, 3024, 1964, 120}));
    EXPECT_EQ(captured, DisplayLayout::sorted(captured.displays));
}

TEST_F(SystemLayoutTest, CaptureTruncatesOriginsRoundsRotationsAndRefusesMirrors) {
    // Origins are cut toward zero: 1511.9 becomes 1511 and -0.7 becomes 0, where rounding down
    // would give -1. The rotation is rounded to the nearest degree instead, so 89.5 becomes 90.
    displays.setPlacement(SimulatedDisplaySet::rightMonitorID, 1511.9, -0.7);
    displays.setRotation(SimulatedDisplaySet::rightMonitorID, 89.5);
    auto captured = layout.capture();
    EXPECT_EQ(stateOf(captured, 4268).origin, (DisplayLayout::Point{1511, 0}));
    EXPECT_EQ(stateOf(captured, 4268).rotation, 90);

    // One unreadable mode fails the whole capture rather than leaving that display out.
    displays.setFault(fault([](auto& f) { f.modeUnreadable = SimulatedDisplaySet::leftMonitorID; }));
    EXPECT_EQ(thrownCase([&] { layout.capture(); }), Case::displayModeUnavailable);
    displays.setFault(fault([](auto& f) { f.listUnreadable = true; }));
    EXPECT_EQ(thrownCase([&] { layout.capture(); }), Case::layoutApplyFailed);
    displays.setFault({});
    displays.setMirror(SimulatedDisplaySet::rightMonitorID, SimulatedDisplaySet::builtInID);
    EXPECT_EQ(thrownCase([&] { layout.capture(); }), Case::mirroringUnsupported);
}

TEST_F(SystemLayoutTest, ApplyChangesModesAndOriginsAndReadsThemBack) {
    auto target = layout.capture();
    EXPECT_EQ(layout.apply(target), target);  // no change applies cleanly
    stateOf(target, 7789).mode = {22, 1920, 1080, 1920, 1080, 60};
    // The monitor was 2560 wide at x = -2560. At 1920 wide it must start at -1920 to keep its
    // right edge at 0.
    stateOf(target, 7789).origin = {-1920, 0};
    EXPECT_EQ(layout.apply(target), target);
    EXPECT_EQ(layout.capture(), target);
}

TEST_F(SystemLayoutTest, AModeWhoseIdChangedIsFoundBySizeAndNearbyRate) {
    // Id 99 is not offered, so size and rate decide. 60.0 is 0.049 from the real 59.951 and
    // matches; 60.06 is 0.109 away and does not.
    auto mode = DisplayMode{99, 2560, 1440, 2560, 1440, 60.0};
    EXPECT_EQ(layout.matchingMode(mode, SimulatedDisplaySet::leftMonitorID)->modeID, 21);  // 59.951 Hz
    mode.refreshRate = 60.06;
    EXPECT_EQ(layout.matchingMode(mode, SimulatedDisplaySet::leftMonitorID), std::nullopt);
}

TEST_F(SystemLayoutTest, ApplyRefusesWhatItCannotDoSafely) {
    const auto current = layout.capture();
    auto shared = current;
    // Two displays at one origin count as mirrored.
    shared.displays[1].origin = shared.displays[0].origin;
    // If the displays were read first, this fault would surface as layoutApplyFailed instead.
    displays.setFault(fault([](auto& f) { f.listUnreadable = true; }));  // nothing may be read before this refusal
    EXPECT_EQ(thrownCase([&] { layout.apply(shared); }), Case::mirroringUnsupported);
    displays.setFault({});

    auto rotated = current;
    stateOf(rotated, 4268).rotation = 90;
    EXPECT_EQ(thrownCase([&] { layout.apply(rotated); }), Case::rotationChangeUnsupported);
    // The refusals so far came before any configuration was completed, so the displays are
    // unchanged.
    EXPECT_EQ(displays.completedConfigurations(), 0u);

    auto unknown = current;
    unknown.displays.push_back(unknown.displays.back());
    unknown.displays.back().identity = {1, 2, 3, "Display-1-2-3-0", false};
    // The copied entry needs an origin of its own, or the shared-origin refusal would come before
    // the missing display is noticed.
    unknown.displays.back().origin = {9000, 0};
    EXPECT_EQ(thrownCase([&] { layout.apply(unknown); }), Case::displayMissing);

    auto noSuchMode = current;
    stateOf(noSuchMode, 7789).mode = {77, 640, 480, 640, 480, 60};
    EXPECT_EQ(thrownCase([&] { layout.apply(noSuchMode); }), Case::layoutApplyFailed);
    // The failed search for a mode left every display as it was.
    EXPECT_EQ(layout.capture(), current);

    displays.setFault(fault([](auto& f) { f.completeFails = true; }));
    EXPECT_EQ(thrownCase([&] { layout.apply(current); }), Case::layoutApplyFailed);
}

TEST_F(SystemLayoutTest, TwinMonitorsWithoutSerialsCannotBeTold) {
    auto twin = *displays.monitor(SimulatedDisplaySet::rightMonitorID);
    // Without a serial the two copies differ only in position and bus, neither of which is part of
    // the identity.
    twin.numbers.serial = 0;
    displays.unplug(SimulatedDisplaySet::rightMonitorID);
    displays.plugIn(twin);
    // Moved away so that the twins do not share an origin.
    twin.placement.x = 5000;
    twin.buses = {9};
    displays.plugIn(twin);
    EXPECT_EQ(thrownCase([&] { layout.resolve(layout.capture()); }), Case::displayIdentityAmbiguous);
}

TEST_F(SystemLayoutTest, AnUnsortedTargetAppliesButReadsBackDifferently) {
    auto target = layout.capture();
    // Capture returns displays sorted by identity, so a target in another order cannot equal its
    // readback, even with the same settings.
    std::swap(target.displays[0], target.displays[2]);
    EXPECT_EQ(thrownCase([&] { layout.apply(target); }), Case::layoutReadbackMismatch);
}

TEST_F(SystemLayoutTest, ColourProfilesOnlyFromTheProfileFolders) {
    std::filesystem::create_directories(temp.path() / "elsewhere");
    // A link inside the allowed folder that leads out of it. The path looks right as text, so
    // links have to be resolved before it is judged.
    std::filesystem::create_symlink(temp.path() / "elsewhere", profiles / "link");
    const std::string base = "file://" + profiles.string();
    // The escaped space is decoded, and the file does not have to exist.
    EXPECT_TRUE(SystemLayout::profileAllowed(base + "/Studio%20Calibrated.icc", {profiles}));
    // Refused in turn: climbing out with dots, leaving through the link, the folder itself, a file
    // beside it, a path without the file scheme, dots hidden as escapes, a path that is not
    // absolute, and an escape cut short.
    for (const std::string& refused : std::vector<std::string>{
             base + "/../elsewhere/x.icc", base + "/link/x.icc", base, "file://" + (temp.path() / "x.icc").string(),
             profiles.string() + "/x.icc", base + "/%2e%2e/x.icc", "file://relative/x.icc", base + "/x%2"})
        EXPECT_FALSE(SystemLayout::profileAllowed(refused, {profiles})) << refused;

    auto target = layout.capture();
    stateOf(target, 7789).colorProfileURL = base + "/studio.icc";
    EXPECT_EQ(layout.apply(target), target);
    stateOf(target, 7789).colorProfileURL = "file:///etc/shadow";
    EXPECT_EQ(thrownCase([&] { layout.apply(target); }), Case::layoutApplyFailed);
    // The refused apply leaves the profile set before it in place.
    EXPECT_EQ(displays.colorProfileURL(SimulatedDisplaySet::leftMonitorID), base + "/studio.icc");
}

// The transactions on the displays themselves: a change nobody confirms comes back by itself.
TEST_F(SystemLayoutTest, AnUnconfirmedChangeOfTheSimulatedDisplaysIsRolledBack) {
    // Runs on the same manual clock, so the rollback comes only when the test advances the queue.
    platform::ManualQueue rollbackQueue{"rollback", clock};
    UtilityDisplayController controller(
        {}, layout.transport(), UtilityDisplayController::scheduleOn(rollbackQueue),
        [this](std::uint32_t id) { return displays.numbers(id).builtIn; },
        [](const shared::Uuid&, const DisplayControllerError&) {});
    const auto before = layout.capture();
    auto target = before;
    stateOf(target, 4268).mode = {33, 1024, 768, 1024, 768, 60};
    const auto pending = controller.beginApplyingLayout(target, std::nullopt, clock.now());
    EXPECT_EQ(pending.rollback, before);
    // The change takes effect at once; the pending transaction keeps the earlier layout for the
    // rollback.
    EXPECT_EQ(displays.currentMode(SimulatedDisplaySet::rightMonitorID)->modeID, 33);
    // After 15 seconds without a confirmation the rollback runs, and the transaction leaves the
    // pending list.
    rollbackQueue.advance(15s);
    EXPECT_EQ(layout.capture(), before);
    EXPECT_TRUE(controller.pendingLayoutTransactions().empty());

    // A saved layout survives the monitor being unplugged and plugged back under a new id.
    const auto monitor = displays.unplug(SimulatedDisplaySet::rightMonitorID);
    // With a saved display missing, the decision is about the set of displays and not about their
    // settings.
    EXPECT_EQ(UtilityDisplayController::maintenanceDecision(layout.capture(), target),
              LayoutMaintenanceDecision::displaySetChanged);
    // The set is complete again, but the monitor still has its rolled-back mode and not the saved
    // one, so the saved layout is due to be restored.
    displays.plugIn(*monitor);
    EXPECT_EQ(UtilityDisplayController::maintenanceDecision(layout.capture(), target),
              LayoutMaintenanceDecision::restoreSaved);
    const auto again = controller.beginApplyingLayout(target, std::nullopt, clock.now());
    controller.confirmLayout(again.id);
    EXPECT_EQ(UtilityDisplayController::maintenanceDecision(layout.capture(), target),
              LayoutMaintenanceDecision::matchesSaved);
}

}  // namespace
}  // namespace quillmar::utilities::displays
