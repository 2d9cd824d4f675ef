// One copy per user and channel: the lock file, its folder and its mode, and a lock that dies
// with the process that held it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "Quillmar/Shell/InstanceLock.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using shell::InstanceLock;
using shell::QuillmarAppChannel;

// lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission and special bits: a regular file's 0100600 becomes 0600. If the call fails, the
// zeroed struct yields 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Both production locks live in one process, so the lock must conflict between two objects there.
// A POSIX record lock belongs to the whole process and would let the second one in.
TEST(InstanceLock, OneHolderPerChannelFile) {
    TempDir folder;
    const auto runtime = folder.path() / "run/user/1000/quillmar";
    InstanceLock first(runtime / InstanceLock::fileName(QuillmarAppChannel::production));
    InstanceLock second(runtime / InstanceLock::fileName(QuillmarAppChannel::production));
    InstanceLock debug(runtime / InstanceLock::fileName(QuillmarAppChannel::debug));

    ASSERT_TRUE(first.acquire()) << first.lastError();
    EXPECT_EQ(modeOf(runtime), 0700u);
    EXPECT_EQ(modeOf(first.file()), 0600u);
    EXPECT_FALSE(second.acquire());
    EXPECT_TRUE(second.isHeldByAnotherCopy());
    EXPECT_TRUE(debug.acquire()) << "the debug copy has a lock of its own";

    first.release();
    EXPECT_TRUE(second.acquire()) << "released, it is free at once";
}

// The folder is set to 0700 first, so that only the file's own mode, and later the link, is under
// test.
TEST(InstanceLock, AWiderModeIsResetAndALinkIsRefused) {
    TempDir folder;
    const auto file = folder.write("quillmar/production-instance.lock", "");
    ::chmod(file.parent_path().c_str(), 0700);
    ::chmod(file.c_str(), 0644);
    InstanceLock lock(file);
    ASSERT_TRUE(lock.acquire()) << lock.lastError();
    EXPECT_EQ(modeOf(file), 0600u);
    lock.release();

    const auto target = folder.write("elsewhere/target", "");
    ::chmod(target.c_str(), 0644);
    // The name must be free before the link can be created.
    fs::remove(file);
    fs::create_symlink(target, file);
    EXPECT_FALSE(lock.acquire());
    // A refused link must not be reported as another running copy.
    EXPECT_FALSE(lock.isHeldByAnotherCopy());
    EXPECT_EQ(modeOf(target), 0644u) << "the link's target is not touched";
}

TEST(InstanceLock, AFolderOthersMayChangeIsRefused) {
    TempDir folder;
    const auto shared = folder.path() / "shared";
    // The mode is set by a separate chmod because the umask applies at creation: 022 would leave
    // 0755.
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 0777);
    InstanceLock lock(shared / "production-instance.lock");
    EXPECT_FALSE(lock.acquire());
    EXPECT_FALSE(fs::exists(shared / "production-instance.lock"));
}

TEST(InstanceLock, TheLockDiesWithItsProcess) {
    TempDir folder;
    const auto file = folder.path() / "quillmar/production-instance.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports over the pipe, then sleeps holding the lock until it is killed, and never
    // returns into the test runner.
    if (child == 0) {
        InstanceLock held(file);
        const char answer = held.acquire() ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    // The parent has closed its write end, so a child that dies before answering gives end of file
    // and a failed check, not an endless wait.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    InstanceLock second(file);
    EXPECT_FALSE(second.acquire());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // waitpid has returned, so the child is gone and this attempt does not race with the kill.
    EXPECT_TRUE(second.acquire()) << "a crashed copy leaves nothing locked";
}

TEST(InstanceLock, RuntimeFolderPerUserBelowTheRoot) {
    TempDir folder;
    const platform::HostRoot privateRoot(folder.path());
    EXPECT_EQ(InstanceLock::runtimeFolder(privateRoot, 1000, "/run/user/1000"),
              folder.path() / "run/user/1000/quillmar")
        << "below a private root, whatever the session says";
    // With no session folder given, the user id alone must keep two users apart.
    EXPECT_NE(InstanceLock::runtimeFolder(privateRoot, 1000, std::nullopt),
              InstanceLock::runtimeFolder(privateRoot, 1001, std::nullopt));

    const platform::HostRoot machine("/");
    const auto session = folder.path() / "xdg";
    fs::create_directories(session);
    ::chmod(session.c_str(), 0700);
    // The test's own user id is passed because the folder just made belongs to that user.
    EXPECT_EQ(InstanceLock::runtimeFolder(machine, ::geteuid(), session.string()), session / "quillmar");
    ::chmod(session.c_str(), 0755);
    EXPECT_NE(InstanceLock::runtimeFolder(machine, ::geteuid(), session.string()), session / "quillmar")
        << "a session folder others can look into is not used";
    EXPECT_NE(InstanceLock::runtimeFolder(machine, ::geteuid(), "relative/xdg"), fs::path("relative/xdg/quillmar"));
}

}  // namespace
}  // namespace quillmar::testing
