#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Quillmar/Dashboard/DesktopActivityMonitorLauncher.h"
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
    launcher.openActivityMonitor();

    // The monitor runs on its own; wait for it, within a generous deadline.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(std::filesystem::exists(marker));
}

TEST(DesktopActivityMonitorLauncher, NothingHappensWithoutAMonitor) {
    TempDir dir;
    dashboard::DesktopActivityMonitorLauncher launcher({dir / "nothing-here"});
    launcher.openActivityMonitor();  // returns, reporting nothing
    dashboard::DesktopActivityMonitorLauncher none(std::vector<std::filesystem::path>{});
    none.openActivityMonitor();
}

}  // namespace
}  // namespace quillmar::testing
