// The keep-awake debug log: private to the user, bounded, and never replaced or followed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "Quillmar/KeepAwake/KeepAwakeDebugLog.h"
#include "platform/core/Clock.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

// A file that cannot be opened reads as an empty string, so a missing log fails the comparisons
// instead of stopping the test.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat looks at a link itself and not at its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class KeepAwakeDebugLogTest : public ::testing::Test {
protected:
    TempDir dir;
    // The clock moves only by hand, so every line gets the same time, the 08:15:00 +0000 that the
    // first test spells out.
    platform::ManualClock clock{platform::Clock::WallTime(std::chrono::seconds(1'772'352'900))};
    // Neither folder exists at first; a test that does not create them relies on the log to do so.
    std::filesystem::path file = dir / "Logs" / "Quillmar" / "quillmar_app.log";
};

TEST_F(KeepAwakeDebugLogTest, LinesAreDatedAndTheFileIsTheUsersAlone) {
    power::KeepAwakeDebugLog log({.file = file}, clock);
    log.append("DarkKeepAlive: Clamshell monitor stopped");
    log.append("SafetyLockShield: released reason=x");
    EXPECT_EQ(read(file),
              "[2026-03-01 08:15:00 +0000] DarkKeepAlive: Clamshell monitor stopped\n"
              "[2026-03-01 08:15:00 +0000] SafetyLockShield: released reason=x\n");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(power::KeepAwakeDebugLog::defaultPath(platform::HostRoot(dir.path())).filename(), "quillmar_app.log");
}

TEST_F(KeepAwakeDebugLogTest, AFullLogMovesAsideAndANewOneBegins) {
    // The date prefix takes 28 bytes, so the first line comes to 28 + 40 + 1 = 69 and the second
    // to 70. Each fits into 100 alone, but together they make 139, so every further append moves
    // the file aside.
    power::KeepAwakeDebugLog log({.file = file, .limitBytes = 100}, clock);
    log.append("first line that is long enough to matter");
    log.append("second line that is long enough to matter");  // would pass 100 bytes
    auto previous = file;
    // Unlike /=, += adds to the file name itself, giving quillmar_app.log.previous in the same
    // folder.
    previous += ".previous";
    EXPECT_NE(read(previous).find("first line"), std::string::npos);
    EXPECT_EQ(read(file).find("first line"), std::string::npos);
    EXPECT_NE(read(file).find("second line"), std::string::npos);
    log.append("third line that is long enough to matter");
    EXPECT_NE(read(previous).find("second line"), std::string::npos) << "only one older file is kept";
    EXPECT_LE(std::filesystem::file_size(file), 100u);
}

TEST_F(KeepAwakeDebugLogTest, ALinkInTheLogsPlaceIsNotFollowedAndNothingIsReplaced) {
    // The folder is prepared as private, so the link is the only thing the log can object to.
    std::filesystem::create_directories(file.parent_path());
    ::chmod(file.parent_path().c_str(), 0700);
    const auto target = dir.write("elsewhere.txt", "keep me\n");
    std::filesystem::create_symlink(target, file);
    power::KeepAwakeDebugLog log({.file = file}, clock);
    log.append("line");
    EXPECT_EQ(read(target), "keep me\n");
    EXPECT_TRUE(std::filesystem::is_symlink(file)) << "not replaced either";
}

TEST_F(KeepAwakeDebugLogTest, AFolderOthersCouldChangeIsMadePrivateFirst) {
    // The mode given by create_directories depends on the umask, so the chmod after it is what
    // makes the folder open to others for certain.
    std::filesystem::create_directories(file.parent_path());
    ::chmod(file.parent_path().c_str(), 0777);
    power::KeepAwakeDebugLog log({.file = file}, clock);
    log.append("line");
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_NE(read(file).find("line"), std::string::npos);
}

TEST_F(KeepAwakeDebugLogTest, AnUnwritableLogDropsTheLineAndKeepsTheFile) {
    std::filesystem::create_directories(file.parent_path());
    ::chmod(file.parent_path().c_str(), 0700);
    std::ofstream(file) << "earlier\n";
    ::chmod(file.c_str(), 0400);
    if (::geteuid() == 0) {
        // Root writes through any mode: make the folder another user's instead.
        ASSERT_EQ(::chown(file.parent_path().c_str(), 65534, 65534), 0);
    }
    power::KeepAwakeDebugLog log({.file = file}, clock);
    log.append("dropped");
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(read(file), "earlier\n");
}

}  // namespace
}  // namespace quillmar::testing
