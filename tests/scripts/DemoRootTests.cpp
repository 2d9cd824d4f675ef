// The demo's private host root as the demo lays it out at every start, from this build's tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/input/BootSession.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lays out `root` as a start of the demo does; the script's output on failure.
std::string layOut(const fs::path& root, const fs::path& log) {
    ChildProcess script(fs::path(QUILLMAR_SOURCE_DIR) / "scripts/demo-root", {QUILLMAR_TEST_BUILD_DIR, root.string()},
                        {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", root.parent_path().string()}}, log);
    const auto status = script.waitForExit(5min);
    if (status == 0) return {};
    std::ifstream in(log);
    return "exit " + (status ? std::to_string(*status) : std::string("(still running)")) + ": " +
           std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DemoRoot, EveryStartBootsTheSimulatedMacAnew) {
    TempDir folder;
    const fs::path root = folder / "demo-root";
    ASSERT_EQ(layOut(root, folder / "first.log"), "");
    EXPECT_TRUE(fs::exists(root / "usr/local/quillmar/smc"));
    EXPECT_TRUE(fs::exists(root / "dev/console"));

    // What the input area's key remapping reads to know its records are of this boot.
    platform::KernelBootSession session{platform::HostRoot(root)};
    const std::string first = session.currentBootSession();
    EXPECT_EQ(first.size(), 36u) << "a kernel-style identifier below the root";

    ASSERT_EQ(layOut(root, folder / "second.log"), "");
    const std::string second = session.currentBootSession();
    EXPECT_EQ(second.size(), 36u);
    EXPECT_NE(second, first) << "a new start is a new boot";
}

}  // namespace
}  // namespace quillmar::testing
