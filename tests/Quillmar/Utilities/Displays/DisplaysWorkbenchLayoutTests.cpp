// The saved display arrangement over the simulated displays: saving it, putting it back as a
// transaction that rolls back unless confirmed, watching for changes, and the recoveries after
// the app ended with a change unconfirmed.
#include <chrono>

#include "Quillmar/Utilities/Displays/UtilityDisplayLayoutRecovery.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"
#include "tests/support/TextFile.h"

namespace quillmar::workbench::testing {
namespace {

using namespace std::chrono_literals;
using Feature = UtilityBackendFeatureID;
using Notice = utilities::displays::UtilityDisplayNotices::Kind;
using platform::SimulatedDisplaySet;

constexpr std::uint32_t studio = SimulatedDisplaySet::leftMonitorID;  // at (-2560, -200)

class WorkbenchDisplayLayoutTest : public WorkbenchModelFixture {
protected:
    void SetUp() override { makeModel(); }

    void settle() { settleDisplays(); }
    std::string status() { return model->status().value().at(Feature::displayLayout); }
    bool marked() { return model->statusErrors().value().contains(Feature::displayLayout); }
    bool hasRollbackKey() {
        return defaults.contains(std::string(utilities::displays::DisplaysWorkbenchArea::pendingRollbackKey));
    }
    double leftX() { return displays.set.placement(studio).x; }

    // Saved with the monitors where they start; running the maintenance.
    void saved() {
        model->setToggle(true, Feature::displayLayout);
        settle();
        ASSERT_TRUE(model->isOn(Feature::displayLayout));
    }
    // The user (or the system) moves the left monitor and the desktop says so: the saved
    // arrangement is put back and awaits confirmation.
    void movedAndPutBack() {
        displays.set.setPlacement(studio, -1920, 0);
        displays.notices.post(Notice::screenParameters);
        settle();
        ASSERT_TRUE(model->displays().pendingLayout().value());
        ASSERT_EQ(leftX(), -2560);
    }
    // The app quits. The next run has a controller of its own, so what this run's still holds
    // goes with it, with nothing changed on the displays.
    void quit() {
        model.reset();
        auto& controller = displays.services().controller();
        for (const auto& stale : controller.pendingLayoutTransactions()) controller.confirmLayout(stale.id);
    }
    // The displays refuse to begin any change from now on.
    void refuseToBegin() {
        displays.set.setFault(
            {.listUnreadable = false, .cannotBegin = true, .completeFails = false, .modeUnreadable = std::nullopt});
    }
    // The next run starts and recovers what the last one left pending.
    void startAndRecover() {
        makeModel();
        model->displays().recoverInterruptedDisplayLayoutIfNeeded();
    }
    // The controller's own rollback at 15 s, then the model's watch half a second later.
    void deadlinePasses() {
        rollbackQueue.advance(15s);
        mainQueue.advance(1s);
        settle();
    }
};

TEST_F(WorkbenchDisplayLayoutTest, SavingStoresTheArrangementAndStartsWatchingIt) {
    model->setToggle(true, Feature::displayLayout);
    EXPECT_FALSE(model->isOn(Feature::displayLayout)) << "on only once the arrangement is stored";
    EXPECT_TRUE(model->isBusy(Feature::displayLayout));
    EXPECT_EQ(status(), en("utility.ui.30a72e4315"));
    model->setToggle(true, Feature::displayLayout);  // ignored while saving
    settle();
    EXPECT_TRUE(model->isOn(Feature::displayLayout));
    ASSERT_TRUE(model->displays().savedLayout().value());
    EXPECT_EQ(model->displays().savedLayout().value()->displays.size(), 3u);
    EXPECT_TRUE(defaults.contains(std::string(utilities::displays::DisplaysWorkbenchArea::displayLayoutKey)));
    // The maintenance's three, beside the model's own screen-change refresh.
    EXPECT_EQ(displays.notices.observerCount(), 3 + 1);
    // The first check found the arrangement as saved.
    EXPECT_EQ(status(), en("utility.ui.dddd456f8e"));
    const auto events = journal();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].action, "capture");
    EXPECT_EQ(events[0].details.at("count"), "3");

    // Stopping while a save is under way drops it.
    model->setToggle(false, Feature::displayLayout);
    EXPECT_EQ(displays.notices.observerCount(), 1);
    displays.set.setPlacement(studio, -1920, 0);
    model->displays().saveDisplayLayout();
    model->displays().stopDisplayLayoutMaintenance();
    settle();
    EXPECT_FALSE(model->isOn(Feature::displayLayout));
    EXPECT_EQ(model->displays().savedLayout().value()->displays.at(2).origin.x, -2560);
    EXPECT_FALSE(model->isBusy(Feature::displayLayout));
}

TEST_F(WorkbenchDisplayLayoutTest, AnUnconfirmedPutBackIsRolledBackAtTheDeadline) {
    saved();
    displays.set.setPlacement(studio, -1920, 0);
    displays.notices.post(Notice::screenParameters);
    mainQueue.runUntilIdle();
    displayQueue.runUntilIdle();  // the check's capture
    mainQueue.runUntilIdle();     // decides to put the saved arrangement back
    EXPECT_EQ(status(), en("utility.ui.49bb292947"));
    EXPECT_EQ(leftX(), -1920);
    displayQueue.runUntilIdle();
    // The arrangement to return to was stored before the displays changed.
    EXPECT_TRUE(hasRollbackKey());
    EXPECT_EQ(leftX(), -2560);
    settle();
    ASSERT_TRUE(model->displays().pendingLayout().value());
    EXPECT_EQ(status(), en("utility.ui.df5690c532"));

    // While it awaits confirmation nothing is checked or applied again.
    displays.notices.post(Notice::wake);
    settle();
    EXPECT_EQ(status(), en("utility.ui.df5690c532"));

    deadlinePasses();
    EXPECT_EQ(leftX(), -1920) << "back where the user had put it";
    EXPECT_FALSE(model->displays().pendingLayout().value());
    EXPECT_FALSE(model->isOn(Feature::displayLayout));
    EXPECT_FALSE(hasRollbackKey());
    EXPECT_EQ(status(), en("utility.ui.a58ceaf6dc"));
}

TEST_F(WorkbenchDisplayLayoutTest, AConfirmedPutBackStaysAndTheWatchFindsNothingToDo) {
    saved();
    movedAndPutBack();
    clock.advance(14s);
    model->displays().confirmDisplayLayout();
    EXPECT_EQ(status(), en("utility.ui.5ba298229e"));
    settle();
    EXPECT_EQ(status(), en("utility.ui.1b54460868"));
    EXPECT_FALSE(model->displays().pendingLayout().value());
    EXPECT_FALSE(hasRollbackKey());
    deadlinePasses();
    EXPECT_EQ(leftX(), -2560);
    EXPECT_TRUE(model->isOn(Feature::displayLayout));
    EXPECT_EQ(status(), en("utility.ui.1b54460868"));
    const auto events = journal();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].result, "pending-confirmation");
    EXPECT_EQ(events[2].action, "confirm");
}

TEST_F(WorkbenchDisplayLayoutTest, SwitchingOffWhileAChangeAwaitsConfirmationRollsItBack) {
    saved();
    movedAndPutBack();
    model->setToggle(false, Feature::displayLayout);
    EXPECT_FALSE(model->isOn(Feature::displayLayout)) << "off before the displays are touched";
    EXPECT_EQ(status(), en("utility.ui.ee5462dffa"));
    settle();
    EXPECT_EQ(leftX(), -1920);
    EXPECT_FALSE(model->displays().pendingLayout().value());
    EXPECT_FALSE(hasRollbackKey());
    EXPECT_EQ(status(), en("utility.ui.b49a287ec3"));

    // Confirming what the controller no longer holds clears it and says why.
    saved();
    displays.set.setPlacement(studio, -1000, 0);
    displays.notices.post(Notice::screenParameters);
    settle();
    ASSERT_TRUE(model->displays().pendingLayout().value());
    rollbackQueue.advance(15s);  // the controller undid it; the model's watch has not run yet
    model->displays().confirmDisplayLayout();
    displayQueue.runUntilIdle();
    mainQueue.runUntilIdle();
    EXPECT_FALSE(model->displays().pendingLayout().value());
    EXPECT_TRUE(marked());
}

TEST_F(WorkbenchDisplayLayoutTest, AFailedUndoKeepsTheChangeForTheUserToRollBack) {
    saved();
    movedAndPutBack();
    refuseToBegin();
    deadlinePasses();
    EXPECT_TRUE(model->displays().pendingLayout().value());
    EXPECT_TRUE(model->displays().displayLayoutRollbackRequired().value());
    EXPECT_FALSE(model->isOn(Feature::displayLayout));
    EXPECT_EQ(status(), en("utility.ui.766841826e"));
    EXPECT_TRUE(marked());

    displays.set.setFault({});
    model->displays().rollbackDisplayLayout();
    settle();
    EXPECT_FALSE(model->displays().pendingLayout().value());
    EXPECT_FALSE(model->displays().displayLayoutRollbackRequired().value());
    EXPECT_EQ(leftX(), -1920);
}

TEST_F(WorkbenchDisplayLayoutTest, ABurstOfNoticesDuringACheckIsOneFurtherCheck) {
    saved();
    // A change of the screens also reads the display rows again (one refresh, coalesced alike):
    // each count below is the maintenance's check plus that refresh.
    displays.notices.post(Notice::screenParameters);
    mainQueue.runUntilIdle();
    EXPECT_EQ(displayQueue.pendingCount(), 1u + 1u);
    displays.notices.post(Notice::screenParameters);
    displays.notices.post(Notice::colorProfiles);
    displays.notices.post(Notice::wake);
    mainQueue.runUntilIdle();
    EXPECT_EQ(displayQueue.pendingCount(), 1u + 1u);
    displays.set.setPlacement(studio, -1920, 0);  // after the first capture was taken
    displayQueue.runUntilIdle();
    mainQueue.runUntilIdle();
    EXPECT_EQ(displayQueue.pendingCount(), 1u + 1u) << "the first result is dropped for exactly one more";
    settle();
    EXPECT_TRUE(model->displays().pendingLayout().value());

    // Another monitor in place of a saved one is left alone.
    model->displays().confirmDisplayLayout();
    settle();
    auto other = displays.set.unplug(studio);
    other->numbers.serial = 999;
    displays.set.plugIn(*other);
    displays.notices.post(Notice::screenParameters);
    settle();
    EXPECT_EQ(status(), en("utility.ui.814d04a068"));
    EXPECT_FALSE(model->displays().pendingLayout().value());
}

// The app quits (or crashes) while a put-back awaits confirmation: the next start returns the
// displays to where they were before it, before the workbench exists.
TEST_F(WorkbenchDisplayLayoutTest, AChangeLeftUnconfirmedByAQuitIsRolledBackAtTheNextStart) {
    saved();
    movedAndPutBack();
    ASSERT_TRUE(hasRollbackKey());
    model.reset();
    // A new run: its own display area over the same displays and stored defaults. The old run's
    // scheduled rollback never comes (its queue is never run again).
    platform::ManualQueue newRollbackQueue{"rollback", clock};
    platform::SimulatedScreenCapture newCapture{{}};
    utilities::displays::UtilityDisplayNotices newNotices;
    auto restarted = utilities::displays::assembleDisplays({
        .displays = displays.set,
        .i2c = displays.set,
        .keys = displays.set,
        .rollbackQueue = newRollbackQueue,
        .mainQueue = mainQueue,
        .clock = clock,
        .pause = [this](platform::Clock::Duration d) { clock.advance(d); },
        .colorProfileFolders = {temp.path() / "icc"},
        .journal = activityLog,
        .capture = newCapture,
        .notices = newNotices,
    });
    recoverPendingUtilityDisplayLayoutAtStartup(defaults, *restarted.services);
    EXPECT_FALSE(hasRollbackKey());
    EXPECT_EQ(leftX(), -1920);

    // Nothing left for the model's own recovery.
    startAndRecover();
    EXPECT_FALSE(model->isBusy(Feature::displayLayout));
}

TEST_F(WorkbenchDisplayLayoutTest, AStartUpThatCannotApplyLeavesTheRollbackToTheWorkbench) {
    saved();
    movedAndPutBack();
    model.reset();
    refuseToBegin();
    recoverPendingUtilityDisplayLayoutAtStartup(defaults, displays.services());
    EXPECT_TRUE(hasRollbackKey()) << "kept for the next try";
    EXPECT_EQ(leftX(), -2560);

    startAndRecover();
    EXPECT_EQ(status(), en("utility.ui.4bd6076ff4"));
    EXPECT_TRUE(model->isBusy(Feature::displayLayout));
    settle();
    EXPECT_TRUE(model->displays().displayLayoutRollbackRequired().value());
    EXPECT_TRUE(hasRollbackKey());
    EXPECT_TRUE(status().starts_with("en:utility.ui.347ba5ae0c:")) << status();
    EXPECT_TRUE(marked());
    // The doubt blocks the maintenance's checks.
    model->displays().startDisplayLayoutMaintenance();
    settle();
    EXPECT_EQ(displays.set.completedConfigurations(), 1u);

    displays.set.setFault({});
    model->displays().recoverInterruptedDisplayLayoutIfNeeded();
    settle();
    EXPECT_EQ(status(), en("utility.ui.29e8cd84ef"));
    EXPECT_FALSE(model->displays().displayLayoutRollbackRequired().value());
    EXPECT_FALSE(hasRollbackKey());
    EXPECT_EQ(leftX(), -1920);
}

// A snapshot that cannot be put back start after start (its displays will not take it) must not
// hold the saved arrangement hostage for ever: the third failed start sets it aside, says so once,
// and the maintenance follows the saved arrangement again.
TEST_F(WorkbenchDisplayLayoutTest, ASnapshotThatKeepsFailingIsSetAsideAndReportedOnce) {
    saved();
    movedAndPutBack();
    const std::string pendingKey(utilities::displays::DisplaysWorkbenchArea::pendingRollbackKey);
    const std::string asideKey(utilities::displays::DisplaysWorkbenchArea::setAsideRollbackKey);
    const auto snapshot = defaults.data(pendingKey);
    ASSERT_TRUE(snapshot);
    quit();
    refuseToBegin();
    for (int start = 1; start <= 2; ++start) {
        startAndRecover();
        settle();
        EXPECT_TRUE(status().starts_with("en:utility.ui.347ba5ae0c:")) << start << ": " << status();
        EXPECT_TRUE(model->displays().displayLayoutRollbackRequired().value()) << start;
        EXPECT_TRUE(hasRollbackKey()) << start;
        quit();
    }
    startAndRecover();
    settle();
    EXPECT_NE(status().find("display.layout.snapshot-set-aside"), std::string::npos) << status();
    EXPECT_TRUE(marked());
    EXPECT_FALSE(hasRollbackKey());
    EXPECT_EQ(defaults.data(asideKey), snapshot) << "kept, not dropped";
    EXPECT_FALSE(model->displays().displayLayoutRollbackRequired().value());
    quit();

    // The next start has nothing to recover and nothing to say; the saved arrangement is kept
    // in place again.
    displays.set.setFault({});
    startAndRecover();
    EXPECT_FALSE(model->isBusy(Feature::displayLayout));
    model->displays().startDisplayLayoutMaintenance();
    settle();
    EXPECT_EQ(status(), en("utility.ui.dddd456f8e"));
    EXPECT_FALSE(marked());
    movedAndPutBack();
}

// A failure before the third in a row counts only for the snapshot it belongs to: a new apply
// writes a new snapshot, which gets its own three tries.
TEST_F(WorkbenchDisplayLayoutTest, ANewSnapshotStartsItsTriesAfresh) {
    saved();
    movedAndPutBack();
    quit();
    refuseToBegin();
    for (int start = 1; start <= 2; ++start) {
        startAndRecover();
        settle();
        quit();
    }
    // The displays work again at the next start: the start-up puts the snapshot back, the
    // maintenance puts the saved arrangement back over it, and that change is left unconfirmed
    // by a quit.
    displays.set.setFault({});
    recoverPendingUtilityDisplayLayoutAtStartup(defaults, displays.services());
    EXPECT_FALSE(hasRollbackKey());
    makeModel();
    model->displays().startDisplayLayoutMaintenance();
    settle();
    ASSERT_TRUE(model->displays().pendingLayout().value());
    quit();
    refuseToBegin();
    startAndRecover();
    settle();
    EXPECT_TRUE(status().starts_with("en:utility.ui.347ba5ae0c:")) << status();
    EXPECT_TRUE(hasRollbackKey()) << "the first failure of this snapshot";
}

// The stored snapshot is applied without asking anyone, so it is checked first: a colour
// profile from outside the profile folders, or a mode no display can have, is never applied.
TEST_F(WorkbenchDisplayLayoutTest, AStoredSnapshotIsCheckedBeforeItIsAppliedUnasked) {
    saved();
    auto tampered = model->displays().savedLayout().value()->toJson();
    tampered["displays"][2]["origin"]["x"] = -1920;
    const auto store = [&](const nlohmann::json& layout) {
        const std::string text = layout.dump();
        defaults.setData(std::string(utilities::displays::DisplaysWorkbenchArea::pendingRollbackKey),
                         std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    quillmar::testing::writeFile(temp.path() / "elsewhere.icc", "profile");
    const std::string outside = "file://" + (temp.path() / "elsewhere.icc").string();
    for (const auto& profile : {outside, "file://" + (temp.path() / "icc/../elsewhere.icc").string()}) {
        auto withProfile = tampered;
        withProfile["displays"][2]["colorProfileURL"] = profile;
        store(withProfile);
        const auto before = displays.set.completedConfigurations();
        recoverPendingUtilityDisplayLayoutAtStartup(defaults, displays.services());
        EXPECT_FALSE(hasRollbackKey()) << profile;
        EXPECT_EQ(displays.set.completedConfigurations(), before) << profile;
        EXPECT_EQ(leftX(), -2560);
    }
    auto badMode = tampered;
    badMode["displays"][2]["mode"]["width"] = -5;
    store(badMode);
    recoverPendingUtilityDisplayLayoutAtStartup(defaults, displays.services());
    EXPECT_FALSE(hasRollbackKey());
    EXPECT_EQ(leftX(), -2560);

    // A sound one is applied.
    store(tampered);
    recoverPendingUtilityDisplayLayoutAtStartup(defaults, displays.services());
    EXPECT_FALSE(hasRollbackKey());
    EXPECT_EQ(leftX(), -1920);
}

// An unreadable snapshot leaves nothing to verify once the user saves the arrangement again;
// the doubt it raised must not block the maintenance for the rest of the run.
TEST_F(WorkbenchDisplayLayoutTest, ASaveClearsTheDoubtAnUnreadableSnapshotRaised) {
    defaults.setData(std::string(utilities::displays::DisplaysWorkbenchArea::pendingRollbackKey), {'{', 'x'});
    model->displays().recoverInterruptedDisplayLayoutIfNeeded();
    EXPECT_FALSE(hasRollbackKey());
    EXPECT_TRUE(model->displays().displayLayoutRollbackRequired().value());
    EXPECT_EQ(status(), en("utility.ui.03a64f88ea"));

    model->setToggle(true, Feature::displayLayout);
    settle();
    EXPECT_FALSE(model->displays().displayLayoutRollbackRequired().value());
    EXPECT_EQ(status(), en("utility.ui.dddd456f8e")) << "the maintenance checks again";
    movedAndPutBack();
}

}  // namespace
}  // namespace quillmar::workbench::testing
