/*
 * Runs a PipeWire session in a temporary folder and checks that its sockets exist, that pactl gets
 * answers, and that a loaded null sink becomes the default with a monitor source. The session
 * lives in an inner block, so leaving the block destroys it. A scan of /proc must find its servers
 * inside the block and none after it.
 */
#include "tests/support/PipeWireSession.h"

#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

std::vector<pid_t> serverPids(const std::filesystem::path& runtimeDir) {
    // Servers of this session only: their environment names its runtime folder.
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "environ");
        // A process that has exited or may not be read gives an empty string and is left out.
        const std::string environ(std::istreambuf_iterator<char>(in), {});
        // Entries in environ end with a NUL; matching it too keeps /tmp/a from matching a process
        // that uses /tmp/ab.
        if (environ.find("XDG_RUNTIME_DIR=" + runtimeDir.string() + '\0') != std::string::npos)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

TEST(PipeWireSessionTest, ServesPulseClientsANullSinkAndStopsWithTheObject) {
    if (auto reason = PipeWireSession::unavailableReason()) GTEST_SKIP() << *reason;
    TempDir dir;
    // Declared outside the block because the last check needs the path after the session is gone.
    std::filesystem::path runtimeDir;
    {
        PipeWireSession session(dir.path());
        ASSERT_TRUE(session.ready()) << session.failure();
        runtimeDir = session.runtimeDir();
        EXPECT_TRUE(std::filesystem::exists(session.pipewireSocket()));
        EXPECT_TRUE(std::filesystem::exists(session.pulseSocket()));
        EXPECT_EQ(session.environment().at("PULSE_SERVER"), session.pulseServer());

        // No device of the machine takes part: before the test loads its sink there is at most
        // the server's own placeholder.
        const auto before = session.pactl({"list", "short", "sinks"});
        ASSERT_TRUE(before) << session.log();
        std::istringstream lines(*before);
        for (std::string line; std::getline(lines, line);)
            EXPECT_NE(line.find("\tauto_null\t"), std::string::npos) << line;
        ASSERT_TRUE(session.loadNullSink("quillmar_test_out")) << session.failure();
        EXPECT_EQ(session.defaultSink(), "quillmar_test_out");
        const auto sources = session.pactl({"list", "short", "sources"});
        ASSERT_TRUE(sources);
        EXPECT_NE(sources->find("quillmar_test_out.monitor"), std::string::npos);
        EXPECT_FALSE(serverPids(runtimeDir).empty());
    }
    // Nothing waits here, so the servers must have ended by the time the session's destructor
    // returns.
    EXPECT_TRUE(serverPids(runtimeDir).empty());
}

}  // namespace
}  // namespace quillmar::testing
