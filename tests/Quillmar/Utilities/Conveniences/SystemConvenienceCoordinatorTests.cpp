/*
 * Runs the convenience coordinator on hand-run queues, in-memory defaults and scripted services,
 * and compares the state it shows with what ends up stored or on disk. A style, Dock or disk
 * change is handed to the work queue and its result comes back over the main queue, so the tests
 * of these call, drain and look again. The Command-T switch needs no drain, because the fake
 * runtime answers inside the call. The last test puts a real serial queue in place of the hand-run
 * one, to check which thread handles the files.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Quillmar/Utilities/Conveniences/SystemConvenienceCoordinator.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/SerialQueue.h"
#include "tests/Quillmar/Utilities/Conveniences/ScriptedDiskWarning.h"
#include "tests/support/GuiThreadGuard.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::conveniences {
namespace {

namespace fs = std::filesystem;
using Coordinator = SystemConvenienceCoordinator;

using FakeDiskWarning = testing::ScriptedDiskWarning;

// Answers inside each call, so a test sees the outcome without running a queue. calls counts both
// setting and removing the configuration, so an unchanged count means that neither was asked for.
// active changes only in those two methods, which lets a test tell a real removal from a switch
// that merely looks off.
struct FakeRuntime final : ConvenienceInputRuntime {
    bool trusted = true;
    bool active = false;
    bool rejects = false;
    int prompts = 0;
    int calls = 0;
    std::function<void(std::optional<std::string>)> failed;
    // A prompt is counted but leaves the answer alone: the test itself sets trusted to play the
    // user granting the permission.
    bool isAccessibilityTrusted(bool prompt) override {
        if (prompt) ++prompts;
        return trusted;
    }
    bool isConfigurationActive() override { return active; }
    void setCommandTConfiguration(std::function<void(std::exception_ptr)> done) override {
        ++calls;
        if (rejects) return done(std::make_exception_ptr(std::runtime_error("rejected")));
        active = true;
        done(nullptr);
    }
    void removeConfiguration(std::function<void(bool)> done) override {
        ++calls;
        active = false;
        done(false);
    }
    // Kept so that a test can call it later, as a runtime that loses the hook would. It is empty
    // until a coordinator sets it, and calling it then would throw.
    void setErrorHandler(std::function<void(std::optional<std::string>)> handler) override {
        failed = std::move(handler);
    }
};

class CoordinatorTest : public ::testing::Test {
protected:
    // Each call builds a fresh coordinator on the same defaults, so a second one in a test shows
    // what a restart would find stored.
    std::unique_ptr<Coordinator> make() {
        return std::make_unique<Coordinator>(Coordinator::Services{main, work, defaults, disk, tools, runtime, files},
                                             [this] { ++changes; });
    }
    void drain() {
        while (work.runUntilIdle() + main.runUntilIdle() > 0) {
        }
    }
    std::string sheet() { return folder.read("Library/Application Support/Quillmar/Safari/QuillmarSafari.css"); }

    // The order of the members matters, as they are initialised in the order they are declared:
    // files takes its path from folder, both queues take the clock and tools takes dockDomain.
    testing::TempDir folder;
    SafariStyleSheetFolder files{Coordinator::safariDirectory(folder.path())};
    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    platform::ManualQueue work{"work", clock};
    platform::InMemoryDefaultsStore defaults;
    FakeDiskWarning disk;
    platform::InMemoryDefaultsStore dockDomain;
    SimulatedDockPreferenceTools tools{dockDomain};
    FakeRuntime runtime;
    int changes = 0;
};

TEST_F(CoordinatorTest, StartsFromStoredSettingsAndWritesNothingIntoTheHome) {
    // The row without a stored value has to come first, as the rows share one store and nothing is
    // removed between them. A stored 0 counts as not set and gives the default 115, while 50 is
    // raised to 80, 300 is lowered to 200 and 130 passes unchanged.
    for (const auto& [stored, expected] : std::vector<std::pair<std::optional<int>, int>>{
             {std::nullopt, 115}, {0, 115}, {300, 200}, {50, 80}, {130, 130}}) {
        if (stored) defaults.setValue(Coordinator::safariZoomKey, *stored);
        EXPECT_EQ(make()->state().safariZoomPercent, expected);
    }
    drain();
    EXPECT_FALSE(fs::exists(folder / "Library")) << "nothing before the user changes the style";
}

TEST_F(CoordinatorTest, SafariSwitchesPersistAndRevertWhenTheSheetCannotBeWritten) {
    auto coordinator = make();
    coordinator->setSafariStyleEnabled(true);
    coordinator->setSafariZoomPercent(75);
    EXPECT_TRUE(coordinator->state().safariStyleEnabled) << "shown at once";
    EXPECT_EQ(defaults.value(Coordinator::safariEnabledKey), std::nullopt) << "stored once written";
    drain();
    EXPECT_EQ(defaults.value(Coordinator::safariEnabledKey), true);
    // The 75 asked for is raised to the lower limit of 80, and the stored value and the sheet
    // agree on it.
    EXPECT_EQ(defaults.value(Coordinator::safariZoomKey), 80);
    EXPECT_NE(sheet().find("html { zoom: 80%; }"), std::string::npos);

    // The folder turns into a file: nothing is stored and the switch goes back.
    fs::remove_all(folder / "Library/Application Support/Quillmar/Safari");
    folder.write("Library/Application Support/Quillmar/Safari", "");
    coordinator->setSafariStyleEnabled(false);
    coordinator->setSafariZoomPercent(150);
    drain();
    EXPECT_TRUE(coordinator->state().safariStyleEnabled);
    // 80 is the last zoom that was written, not the default of 115 and not the 150 asked for.
    EXPECT_EQ(coordinator->state().safariZoomPercent, 80);
    EXPECT_EQ(coordinator->state().safariStyleError, Coordinator::writeFailedKey);
    EXPECT_EQ(defaults.value(Coordinator::safariEnabledKey), true);
    EXPECT_EQ(defaults.value(Coordinator::safariZoomKey), 80);
}

TEST_F(CoordinatorTest, ASecondFontReplacesTheFirstAndTheDefaultRemovesIt) {
    auto coordinator = make();
    coordinator->setSafariStyleEnabled(true);
    coordinator->chooseSafariFontFile(folder.write("one.ttf", "1"));
    EXPECT_TRUE(coordinator->state().safariStyleApplying);
    coordinator->chooseSafariFontFile(folder.write("ignored.ttf", "x"));  // busy: ignored
    drain();
    // Copied out of the state, because the next font replaces it there and the test still needs
    // the old name to see its file gone.
    const auto first = *coordinator->state().safariCustomFontFileName;
    const auto safari = Coordinator::safariDirectory(folder.path());
    EXPECT_TRUE(fs::exists(safari / first));
    EXPECT_NE(sheet().find(first), std::string::npos);

    coordinator->chooseSafariFontFile(folder.write("Two.WOFF", "2"));
    drain();
    const auto second = *coordinator->state().safariCustomFontFileName;
    EXPECT_FALSE(fs::exists(safari / first));
    EXPECT_EQ(coordinator->state().safariCustomFontDisplayName, "Two.WOFF");
    EXPECT_EQ(defaults.value(Coordinator::safariFontFileKey), second);

    // A file with no content is refused, and the refusal leaves the second font in place rather
    // than dropping to the default.
    coordinator->chooseSafariFontFile(folder.write("empty.otf", ""));
    drain();
    EXPECT_EQ(coordinator->state().safariStyleError, Coordinator::unsupportedFontKey);
    EXPECT_EQ(coordinator->state().safariCustomFontFileName, second);

    coordinator->useDefaultSafariFont();
    drain();
    EXPECT_FALSE(fs::exists(safari / second));
    EXPECT_EQ(defaults.value(Coordinator::safariFontFileKey), std::nullopt);
    EXPECT_EQ(sheet().find("@font-face"), std::string::npos);
}

TEST_F(CoordinatorTest, RefreshAndDockChangesPublishWhatTheDockReadsBack) {
    dockDomain.setValue("show-recents", false);
    dockDomain.setValue("show-recent-count", 7);
    disk.answer = {controlcore::DiskEjectWarningState{true, false}, std::nullopt};
    auto coordinator = make();
    // A pending count that was not applied is overwritten by a refresh: the 12 becomes the 7 that
    // the Dock store holds.
    coordinator->setPendingDockRecentCount(12);
    coordinator->refresh();
    coordinator->refresh();  // in flight: ignored
    EXPECT_EQ(work.pendingCount(), 1u);
    drain();
    EXPECT_FALSE(coordinator->state().dockRecentEnabled);
    EXPECT_EQ(coordinator->state().dockRecentCount, 7);
    EXPECT_EQ(coordinator->state().pendingDockRecentCount, 7);
    EXPECT_TRUE(coordinator->state().diskSettingAvailable);
    EXPECT_TRUE(coordinator->state().diskWarningSuppressed);

    // A count of 21 is out of range and is turned away at once, without the row becoming busy. 5
    // is accepted and also switches the recent items on, and 0 switches them off.
    coordinator->applyDockRecent(21);
    EXPECT_FALSE(coordinator->state().dockApplying);
    coordinator->applyDockRecent(5);
    drain();
    EXPECT_TRUE(coordinator->state().dockRecentEnabled);
    EXPECT_EQ(coordinator->state().dockRecentCount, 5);
    EXPECT_FALSE(coordinator->state().dockOperationFailed);
    coordinator->applyDockRecent(0);
    drain();
    EXPECT_FALSE(coordinator->state().dockRecentEnabled);
    EXPECT_FALSE(coordinator->state().dockOperationFailed);

    // A write the daemon does not confirm keeps the last known value.
    disk.writeAnswer = controlcore::DiskEjectWarningState{true, false};
    // The scripted answer is the same state as before, although the request was to change it. An
    // answer that differs from the request counts as a failed write even though the daemon
    // replied. The request gets through at all because the refresh above has read a state.
    coordinator->setDiskWarningSuppressed(false);
    coordinator->setDiskWarningSuppressed(false);  // busy: ignored
    drain();
    EXPECT_EQ(disk.writes, std::vector<bool>{false});
    EXPECT_TRUE(coordinator->state().diskOperationFailed);
    EXPECT_EQ(coordinator->state().diskFailureCode, "write_failed");
    EXPECT_TRUE(coordinator->state().diskWarningSuppressed);
}

// A desktop where no browser reads a user style sheet and there is no Dock: both rows say so,
// nothing is written into the home and no tool runs, and a switch stored on before is not shown
// as in force.
TEST_F(CoordinatorTest, WithoutABrowserThatReadsTheSheetOrADockBothSayWhyAndNothingIsWritten) {
    defaults.setValue(Coordinator::safariEnabledKey, true);
    NoBrowserStyleSheet noBrowser(folder.path() / ".local/share/epiphany/user-stylesheet.css");
    UnavailableDockPreferenceTools noDock;
    Coordinator coordinator(Coordinator::Services{main, work, defaults, disk, noDock, runtime, noBrowser}, nullptr);
    EXPECT_TRUE(coordinator.state().dockUnavailable) << "known without asking anything";
    coordinator.refresh();
    drain();
    EXPECT_EQ(coordinator.state().safariStyleUnavailable, NoBrowserStyleSheet::reasonKey);
    EXPECT_FALSE(coordinator.state().safariStyleEnabled);
    // Turning the switch on here has no effect and raises no error, since the row already carries
    // the reason why it is unavailable.
    coordinator.setSafariStyleEnabled(true);
    drain();
    EXPECT_FALSE(coordinator.state().safariStyleEnabled);
    EXPECT_EQ(coordinator.state().safariStyleError, std::nullopt);
    coordinator.applyDockRecent(5);
    drain();
    EXPECT_FALSE(coordinator.state().dockApplying);
    EXPECT_FALSE(coordinator.state().dockOperationFailed);
    EXPECT_FALSE(fs::exists(folder / ".local")) << "nothing written for a browser that does not read it";
    EXPECT_FALSE(fs::exists(folder / "Library"));
    EXPECT_EQ(defaults.value(Coordinator::safariEnabledKey), true)
        << "the user's choice is kept for a desktop that has one";
}

TEST_F(CoordinatorTest, TheDiskSwitchWaitsForAReadback) {
    auto coordinator = make();
    // Ignored, because no refresh has read the daemon's setting yet. The refresh that follows gets
    // no state from the fake, so the switch stays unavailable and the row carries the fake's
    // failure code.
    coordinator->setDiskWarningSuppressed(true);
    drain();
    EXPECT_TRUE(disk.writes.empty());
    coordinator->refresh();
    drain();
    EXPECT_FALSE(coordinator->state().diskSettingAvailable);
    EXPECT_EQ(coordinator->state().diskFailureCode, "daemon_unavailable");
}

TEST_F(CoordinatorTest, TheCommandTSwitchPersistsAndFollowsThePermission) {
    auto coordinator = make();
    runtime.trusted = false;
    // The choice is stored even though the permission is missing, so it can take effect later:
    // activatePersistedUtilities picks it up once trusted is true.
    coordinator->setFinderCommandTOpensWindow(true);
    EXPECT_EQ(runtime.prompts, 1);
    EXPECT_TRUE(coordinator->state().finderPermissionRequired);
    EXPECT_FALSE(runtime.active);
    EXPECT_EQ(defaults.value(Coordinator::finderCommandTKey), true);

    const int calls = runtime.calls;
    coordinator->setFinderCommandTOpensWindow(true);  // unchanged: no prompt, no runtime call
    EXPECT_EQ(runtime.prompts, 1);
    EXPECT_EQ(runtime.calls, calls);

    runtime.trusted = true;
    coordinator->activatePersistedUtilities();
    EXPECT_TRUE(runtime.active);
    EXPECT_FALSE(coordinator->state().finderPermissionRequired);

    // The runtime gives the hook up later (another program took the key): the switch goes off
    // with the reason, and stays off.
    runtime.failed("reason.key");
    EXPECT_TRUE(coordinator->state().finderRuntimeFailed);
    EXPECT_EQ(coordinator->state().finderRuntimeFailureKey, "reason.key");
    EXPECT_FALSE(coordinator->state().finderCommandTOpensWindow);
    // The fake drops active only when asked to remove the configuration, so this shows that the
    // coordinator released the hook itself after the failure.
    EXPECT_FALSE(runtime.active);
    EXPECT_EQ(defaults.value(Coordinator::finderCommandTKey), false);
    EXPECT_FALSE(make()->state().finderCommandTOpensWindow);

    // A runtime that refuses the hook: never shown or stored as on.
    runtime.rejects = true;
    coordinator->setFinderCommandTOpensWindow(true);
    EXPECT_TRUE(coordinator->state().finderRuntimeFailed);
    EXPECT_FALSE(coordinator->state().finderCommandTOpensWindow);
    EXPECT_EQ(defaults.value(Coordinator::finderCommandTKey), false);
    EXPECT_FALSE(make()->state().finderCommandTOpensWindow);

    // Accepted again: on, stored, and the reason gone.
    runtime.rejects = false;
    coordinator->setFinderCommandTOpensWindow(true);
    EXPECT_TRUE(coordinator->state().finderCommandTOpensWindow);
    EXPECT_FALSE(coordinator->state().finderRuntimeFailed);
    EXPECT_EQ(coordinator->state().finderRuntimeFailureKey, std::nullopt);
    EXPECT_EQ(defaults.value(Coordinator::finderCommandTKey), true);
}

// The style sheet's file is written, its fonts copied and removed only on the work queue, with
// this test's thread as the GUI thread that runs the main queue: the switch, the zoom, the
// font, the default font, the reveal and the start.
TEST(CoordinatorOffTheGuiThread, TheStyleSheetsFilesAreNeverTouchedOnTheGuiThread) {
    testing::TempDir folder;
    SafariStyleSheetFolder files{Coordinator::safariDirectory(folder.path())};
    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    platform::InMemoryDefaultsStore defaults, dockDomain;
    FakeDiskWarning disk;
    SimulatedDockPreferenceTools tools{dockDomain};
    FakeRuntime runtime;
    // Runs its tasks off this thread, unlike the hand-run queue of the other tests. It is declared
    // after the services that its tasks use, so it is destroyed before them.
    platform::SerialQueue work{"com.quillmar.test.conveniences"};
    testing::GuiThreadGuard::Scope gui;
    // Until neither queue has anything left: a result may queue more work.
    const auto settle = [&] {
        // The empty task returns only when the tasks queued before it are done, and then the main
        // queue has their results to run. Work goes first for that reason: asking the main queue
        // first could find it empty and stop while a task is still running. If the main queue ran
        // anything, the loop goes round again.
        do {
            work.sync([] {});
        } while (main.runUntilIdle() > 0);
    };
    // A stored zoom gives the start a value other than the default to load, and the check below
    // shows that loading it writes no sheet.
    defaults.setValue(Coordinator::safariZoomKey, 130);
    auto coordinator = std::make_unique<Coordinator>(
        Coordinator::Services{main, work, defaults, disk, tools, runtime, files}, nullptr);
    settle();
    EXPECT_FALSE(std::filesystem::exists(files.sheetFile())) << "nothing to write while the sheet is off";

    coordinator->setSafariStyleEnabled(true);
    settle();
    coordinator->setSafariZoomPercent(150);
    settle();
    coordinator->chooseSafariFontFile(folder.write("one.ttf", "1"));
    settle();
    ASSERT_TRUE(coordinator->state().safariCustomFontFileName);
    coordinator->useDefaultSafariFont();
    settle();
    std::vector<std::filesystem::path> revealed;
    coordinator->revealSafariStyleSheet([&](const std::filesystem::path& file) { revealed.push_back(file); });
    settle();
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{files.sheetFile()});
    EXPECT_EQ(defaults.value(Coordinator::safariEnabledKey), true);
    EXPECT_EQ(defaults.value(Coordinator::safariZoomKey), 150);
    EXPECT_EQ(defaults.value(Coordinator::safariFontFileKey), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(files.sheetFile()));
    coordinator.reset();
}

}  // namespace
}  // namespace quillmar::utilities::conveniences
