#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Quillmar/Dashboard/DesktopActivityMonitorLauncher.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

TEST(DesktopActivityMonitorLauncher, StartsTheFirstMonitorInstalled) {
    TempDir dir;
    const auto marker = dir / "started";
    const auto monitor = dir.write("bin/system-monitor", "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n");
    ::chmod(monitor.c_str(), 0755);
    const auto notExecutable = dir.write("bin/not-executable", "#!/bin/sh\nexit 1\n");

    dashboard::DesktopActivityMonitorLauncher launcher({dir / "bin/missing", notExecutable, monitor});
    EXPECT_TRUE(launcher.openActivityMonitor());

    // The monitor runs on its own; wait for it, within a generous deadline.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
}

// Without an installed monitor nothing is started at all: no missing file, no file that is not
// executable, no folder. And the first monitor there is starts, by an argument list, on its own.
TEST(DesktopActivityMonitorLauncher, NothingStartsWithoutAMonitor) {
    TempDir dir;
    const auto notExecutable = dir.write("bin/not-executable", "#!/bin/sh\nexit 1\n");
    const auto folder = dir / "bin/a-folder";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const auto monitor = dir.write("bin/system-monitor", "#!/bin/sh\n");
    ::chmod(monitor.c_str(), 0755);

    std::vector<platform::SpawnRequest> started;
    auto recording = [&started](const platform::SpawnRequest& request) {
        started.push_back(request);
        return platform::SpawnResult{};
    };
    const std::vector<std::filesystem::path> none[] = {{}, {dir / "nothing-here", notExecutable, folder}};
    for (const auto& candidates : none) {
        EXPECT_FALSE(dashboard::DesktopActivityMonitorLauncher(candidates, recording).openActivityMonitor())
            << "the page is told there is none";
        EXPECT_TRUE(started.empty()) << ::testing::PrintToString(candidates);
    }

    EXPECT_TRUE(
        dashboard::DesktopActivityMonitorLauncher({folder, notExecutable, monitor, dir / "bin/other"}, recording)
            .openActivityMonitor());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].executable, monitor.string());
    EXPECT_EQ(started[0].arguments, std::vector<std::string>{"system-monitor"});
    EXPECT_TRUE(started[0].orphaned) << "it outlives the app";
}

}  // namespace
}  // namespace quillmar::testing
