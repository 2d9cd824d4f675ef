// The conveniences' controllers over the simulated file manager (the demo's backend) and the
// factories that give it below a private host root and the unavailable surfaces at "/".
#include <gtest/gtest.h>

#include <fstream>

#include "Quillmar/Utilities/Conveniences/DockRecentAppsPreference.h"
#include "Quillmar/Utilities/Conveniences/FinderPreferenceController.h"
#include "Quillmar/Utilities/Conveniences/UtilityFinderRenameController.h"
#include "Quillmar/Utilities/Conveniences/UtilityFinderWindowSizeController.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/filemanager/FileManagerBackends.h"
#include "tests/Quillmar/Utilities/Conveniences/FinderWatchGround.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::conveniences {
namespace {

namespace fs = std::filesystem;
using platform::SimulatedFileManager;
using SizeFailure = UtilityFinderWindowSizeController::Failure;

// The folder must exist already, as an ofstream creates no directories and reports nothing here
// when it fails. The stream is a temporary, so the file is written and closed when the statement
// ends, before a scan can list the folder.
void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

class SimulatedFileManagerTest : public ::testing::Test, protected testing::FinderWatchGround {
protected:
    // Runs both queues in rounds until a round finds nothing to run, since a task on one queue may
    // post to the other, as a folder scan does when its names go back to the main queue. The sum
    // makes both calls in each round, where a logical or would skip the second.
    void drain() {
        while (main.runUntilIdle() + scans.runUntilIdle() > 0) {
        }
    }

    // Built on the base class's main queue: bases are constructed before members and destroyed
    // after them, so the queue outlives the simulation.
    SimulatedFileManager files{main};
    platform::InMemoryDefaultsStore defaults;
};

TEST_F(SimulatedFileManagerTest, TheRenameFieldGetsTheFirstFreeNameOfARealFolder) {
    const fs::path items = folder / "items";
    fs::create_directories(items);
    for (const char* name : {"draft.txt", "report.txt", "report (1).txt"}) touch(items / name);

    UtilityFinderRenameController watcher(files.accessibility(), main, scans, log);
    watcher.start();  // before the file manager runs: it is picked up when it starts
    files.launch();
    const auto window = files.openWindow({900, 600});
    drain();
    files.select({items / "draft.txt"});
    drain();
    ASSERT_TRUE(files.beginRename());
    drain();  // the focus moves to the field and the folder is listed
    files.type("report.txt");
    // Rewrites the text in the field, so it has to come after the typing and before the commit
    // that takes that text. With report.txt and report (1).txt both in the folder, the first free
    // number is 2.
    watcher.prepareCommit();
    EXPECT_EQ(files.commitRename(), "report (2).txt");

    // A free name is left as typed; two selected items give no rename field at all.
    files.select({items / "draft.txt"});
    drain();
    ASSERT_TRUE(files.beginRename());
    drain();
    files.type("fresh.txt");
    watcher.prepareCommit();
    EXPECT_EQ(files.commitRename(), "fresh.txt");
    files.select({items / "draft.txt", items / "report.txt"});
    EXPECT_FALSE(files.beginRename());

    // After the file manager quits and starts again the watcher follows the new process.
    files.terminate();
    files.launch();
    files.openWindow({900, 600});
    drain();
    files.select({items / "report.txt"});
    drain();
    ASSERT_TRUE(files.beginRename());
    drain();
    files.type("draft.txt");
    watcher.prepareCommit();
    // draft.txt is still taken although earlier steps committed other names for it: the simulation
    // returns the committed name and leaves the file on disk alone. So the first free form here is
    // draft (1).txt.
    EXPECT_EQ(files.commitRename(), "draft (1).txt");
    EXPECT_NE(window, 0u);
    watcher.stop();
}

// The start stores the open window's width of 800, a resize replaces it with 1100 by 720, and a
// window opened later at 640 by 400 is set to that. Each drain lets the queued notification reach
// the memory before the check.
TEST_F(SimulatedFileManagerTest, TheWindowSizeMemorySizesNewWindowsLikeTheLastResizedOne) {
    files.launch();
    const auto first = files.openWindow({800, 500});
    UtilityFinderWindowSizeController memory(files.windowAccessibility(), defaults);
    std::vector<SizeFailure::Kind> failures;
    memory.onError = [&](const SizeFailure& failure) { failures.push_back(failure.kind()); };
    memory.start();
    drain();
    EXPECT_EQ(defaults.value(UtilityFinderWindowSizeController::widthKey), 800.0);  // the front window's

    files.resizeWindow(first, {1100, 720});
    drain();
    EXPECT_EQ(defaults.value(UtilityFinderWindowSizeController::widthKey), 1100.0);
    EXPECT_EQ(defaults.value(UtilityFinderWindowSizeController::heightKey), 720.0);

    const auto second = files.openWindow({640, 400});
    drain();
    EXPECT_EQ(files.window(second)->size, (platform::FinderWindowSize{1100, 720}));

    // A window whose size cannot be set is reported and left as it is.
    files.setMinimized(first, true);
    files.resizeWindow(first, {500, 300});  // minimised: not remembered
    drain();
    EXPECT_EQ(defaults.value(UtilityFinderWindowSizeController::widthKey), 1100.0);
    const auto third = files.openWindow({700, 450});
    // Set before the drain, because the memory turns to the new window only when the queued work
    // runs; after the drain the window would already have been resized.
    files.setSizeSettable(third, false);
    drain();
    EXPECT_EQ(files.window(third)->size, (platform::FinderWindowSize{700, 450}));
    // The whole list is compared, so it also shows that the start, the resizes and the second
    // window reported no failure.
    EXPECT_EQ(failures, std::vector<SizeFailure::Kind>{SizeFailure::Kind::accessibility});

    // Across a relaunch.
    files.terminate();
    drain();
    files.launch();
    drain();
    const auto fourth = files.openWindow({600, 400});
    drain();
    // Still 1100 by 720: neither the minimised window's 500 by 300 nor the third window's 700 by
    // 450 replaced the stored size.
    EXPECT_EQ(files.window(fourth)->size, (platform::FinderWindowSize{1100, 720}));
    memory.stop();
}

TEST_F(SimulatedFileManagerTest, ThePathBarFollowsTheMenuCommandAndItsPreference) {
    platform::InMemoryDefaultsStore finderDomain;
    platform::InMemoryDefaultsStore globalDomain;
    FinderPreferenceController controller(
        FinderPreferenceController::PreferenceTransport::over(finderDomain, globalDomain), files.windowSurface(),
        "/bin/true");
    // Turns the outcome into text so that each step is one comparison: the error's message, or an
    // empty string when the call returns normally. An exception of another type is not caught and
    // fails the test.
    const auto message = [&](bool enabled) {
        try {
            controller.setLiveFinderPathBar(enabled);
        } catch (const UtilityInputFinderError& error) {
            return std::string(error.what());
        }
        return std::string();
    };

    EXPECT_EQ(message(true), "Finder 창을 열고 손쉬운 사용 권한을 확인해 주세요.");  // not running
    files.launch();
    EXPECT_EQ(message(true), "Finder 창을 연 뒤 다시 변경해 주세요.");  // no window
    const auto window = files.openWindow({900, 600});
    EXPECT_EQ(message(true), "");
    EXPECT_TRUE(files.window(window)->pathBarVisible);
    EXPECT_EQ(finderDomain.value("ShowPathbar"), true);
    EXPECT_EQ(message(true), "");  // already shown: only the preference is written
    EXPECT_TRUE(files.window(window)->pathBarVisible);

    files.setPathBarMenu(true, -25200);
    EXPECT_EQ(message(false), "Finder 메뉴 실행 실패 (-25200)");
    files.setPathBarMenu(false);
    EXPECT_EQ(message(false), "Finder 경로 막대 메뉴를 찾지 못했습니다.");
    // Both failed attempts to hide the bar leave the stored value at true, so the preference keeps
    // matching the window that the menu could not change.
    EXPECT_EQ(finderDomain.value("ShowPathbar"), true);
    files.setTrusted(false);
    EXPECT_EQ(message(false), "Finder 창을 열고 손쉬운 사용 권한을 확인해 주세요.");
}

TEST_F(SimulatedFileManagerTest, FactoriesGiveTheSimulationBelowAPrivateRootAndUnavailableAtTheRoot) {
    const auto demo = platform::makeFileManagerBackends(platform::HostRoot(folder.path()), main);
    ASSERT_TRUE(demo.simulation);
    EXPECT_TRUE(demo.windowSurface->reachable());
    EXPECT_EQ(demo.windowAccessibility->windows()->size(), 1u);
    EXPECT_EQ(demo.accessibility->runningFinder(), SimulatedFileManager::applicationElement);

    const auto real = platform::makeFileManagerBackends(platform::HostRoot("/"), main);
    EXPECT_FALSE(real.simulation);

    UtilityFinderRenameController watcher(*real.accessibility, main, scans, log);
    // A try block rather than EXPECT_THROW, because the kind of the error is checked too.
    // ADD_FAILURE is not fatal, so the remaining checks still run if the start returns.
    try {
        watcher.start();
        ADD_FAILURE() << "the watcher started without a file manager to watch";
    } catch (const FinderRenameWatcherError& error) {
        EXPECT_EQ(error.kind(), FinderRenameWatcherError::Kind::accessibilityOperationFailed);
    }

    UtilityFinderWindowSizeController memory(*real.windowAccessibility, defaults);
    try {
        memory.start();
        ADD_FAILURE() << "the size memory started without a file manager";
    } catch (const SizeFailure& failure) {
        EXPECT_EQ(failure.kind(), SizeFailure::Kind::accessibility);
        EXPECT_EQ(failure.accessibilityCode(), platform::finder_ax::apiDisabled);
    }
    EXPECT_FALSE(memory.isRunning());

    platform::InMemoryDefaultsStore finderDomain;
    platform::InMemoryDefaultsStore globalDomain;
    FinderPreferenceController preferences(
        FinderPreferenceController::PreferenceTransport::over(finderDomain, globalDomain), *real.windowSurface,
        "/bin/true");
    // At "/" no window is reachable: the path bar goes through the preference alone.
    EXPECT_TRUE(real.windowSurface->preferenceOnly());
    EXPECT_FALSE(demo.windowSurface->preferenceOnly());
    EXPECT_TRUE(preferences.setLiveFinderPathBar(true));
    EXPECT_EQ(finderDomain.value("ShowPathbar"), true);

    platform::InMemoryDefaultsStore dockDomain;
    auto realDock = makeDockPreferenceTools(platform::HostRoot("/"), dockDomain);
    EXPECT_EQ(DockRecentAppsPreference(*realDock).apply(5), DockRecentAppsPreference::ApplyResult{});
    // Both sets of tools share one store, so this check has to stand before the demo tools write
    // to it. Applying 5 at the root gives the default result and stores nothing; below the private
    // root it stores the count of 5.
    EXPECT_TRUE(dockDomain.dictionaryRepresentation().empty());
    auto demoDock = makeDockPreferenceTools(platform::HostRoot(folder.path()), dockDomain);
    EXPECT_EQ(DockRecentAppsPreference(*demoDock).apply(5), (DockRecentAppsPreference::ApplyResult{true, true}));
    EXPECT_EQ(dockDomain.value("show-recent-count"), 5);
}

}  // namespace
}  // namespace quillmar::utilities::conveniences
