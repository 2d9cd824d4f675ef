/*
 * Starts real programs through ProcessSpawner and looks at them from outside, through /proc,
 * getpgid, getsid and waitpid. The tests vary the request that sleeper builds, a long sleep that
 * stays around to be examined until it is killed. Starts that must fail are judged by the step and
 * error number in the result, and by no child being left to reap.
 */
#include "platform/core/ProcessSpawner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/security/UniqueFd.h"
#include "tests/support/Eventually.h"

namespace quillmar::platform {
namespace {

// A program that sits still with whatever it was given, so the test can look at it.
SpawnRequest sleeper() {
    SpawnRequest request;
    request.executable = "/bin/sleep";
    // The list begins with the program's own name, as argv does, so 600 is the sole operand.
    request.arguments = {"sleep", "600"};
    return request;
}

// The wait matters as much as the kill: without it the child would stay a zombie of this test
// program. It suits direct children only, so an orphaned program is killed without it.
void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::set<int> openDescriptors(pid_t pid) {
    std::set<int> fds;
    // Each entry is named after its descriptor number. The descriptor that reads the folder
    // belongs to this process, so it does not show up in the child's set.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

std::string descriptorTarget(pid_t pid, int fd) {
    std::error_code error;
    // With the error code a closed descriptor or a program already gone gives an empty string, and
    // the comparison fails instead of throwing.
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error).string();
}

std::string pipeName(int fd) {
    struct stat info {};
    ::fstat(fd, &info);
    // Both ends of a pipe share one inode and so one name. This tells one pipe from another, but
    // not the read end from the write end.
    return "pipe:[" + std::to_string(info.st_ino) + "]";
}

std::string statusField(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // Matches only at the start of a line. For "Uid:\t65534" the name has 3 characters, so the
        // value starts at 5, past the colon and the tab.
        if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 2);
    }
    return {};
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps both ends out of a spawned program unless the request places them
        // there.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

TEST(ProcessSpawner, ReturnsOnceTheProgramRuns) {
    auto spawned = ProcessSpawner::spawn(sleeper());
    ASSERT_TRUE(spawned.ok()) << static_cast<int>(spawned.failedStep);
    // A child that had not exec'd yet would still be a copy of this test program.
    std::error_code error;
    const auto running = std::filesystem::read_symlink("/proc/" + std::to_string(spawned.pid) + "/exe", error);
    EXPECT_EQ(running.filename(), "sleep") << running;
    end(spawned.pid);
}

TEST(ProcessSpawner, SaysWhichStepFailedAndLeavesNoChildBehind) {
    struct Case {
        std::string executable;
        std::optional<std::string> workingDirectory;
        SpawnResult::Step step;
        int errorNumber;
    };
    // /dev/null exists but cannot be executed, hence EACCES and not ENOENT. The last case names a
    // good program, so only the folder can be what failed.
    const Case cases[] = {
        {"/nonexistent/program", std::nullopt, SpawnResult::Step::exec, ENOENT},
        {"/dev/null", std::nullopt, SpawnResult::Step::exec, EACCES},
        {"/bin/sleep", "/nonexistent/folder", SpawnResult::Step::workingDirectory, ENOENT},
    };
    for (const auto& c : cases) {
        auto request = sleeper();
        request.executable = c.executable;
        request.workingDirectory = c.workingDirectory;
        auto spawned = ProcessSpawner::spawn(request);
        EXPECT_EQ(spawned.failedStep, c.step) << c.executable;
        EXPECT_EQ(spawned.errorNumber, c.errorNumber) << c.executable;
        // A child still waiting to be reaped would be returned by its pid. errno is checked
        // straight after, before another call can change it.
        EXPECT_EQ(::waitpid(spawned.pid, nullptr, WNOHANG), -1) << "reaped already";
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST(ProcessSpawner, PlacesDescriptorsAndClosesTheRestWhenAsked) {
    Pipe first;
    Pipe second;
    // Passed on by mistake, as a descriptor opened elsewhere without close-on-exec would be.
    UniqueFd stray(::fcntl(first.read.get(), F_DUPFD, 3));
    ASSERT_TRUE(stray);
    // The inherited round is the control: it shows that the stray descriptor really does reach the
    // program when nobody closes it.
    for (auto others : {SpawnRequest::OtherDescriptors::closed, SpawnRequest::OtherDescriptors::inherited}) {
        auto request = sleeper();
        // Each pipe end goes to the other's number: placing one must not overwrite the other.
        const int a = first.write.get();
        const int b = second.write.get();
        // Each pair is the number in the program, then our descriptor. If a is 5 and b is 7,
        // copying 7 onto 5 first would lose the pipe that still has to go to 7.
        request.descriptors = {
            {STDIN_FILENO, first.read.get()}, {STDOUT_FILENO, b}, {STDERR_FILENO, b}, {a, b}, {b, a}};
        request.otherDescriptors = others;
        auto spawned = ProcessSpawner::spawn(request);
        ASSERT_TRUE(spawned.ok());
        EXPECT_EQ(descriptorTarget(spawned.pid, STDOUT_FILENO), pipeName(b));
        EXPECT_EQ(descriptorTarget(spawned.pid, a), pipeName(b));
        EXPECT_EQ(descriptorTarget(spawned.pid, b), pipeName(a));
        // The program's own loader opens a descriptor or two while it starts; what was passed
        // on by mistake stays, and only that is looked for once the program has settled.
        const std::set<int> placed{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, a, b};
        if (others == SpawnRequest::OtherDescriptors::closed) {
            EXPECT_TRUE(quillmar::testing::eventually([&] { return openDescriptors(spawned.pid) == placed; }))
                << ::testing::PrintToString(openDescriptors(spawned.pid));
        } else {
            EXPECT_EQ(openDescriptors(spawned.pid).count(stray.get()), 1u);
        }
        end(spawned.pid);
    }
}

TEST(ProcessSpawner, StartsWithDefaultSignalsWhateverWeSetUp) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t saved;
    // A blocked signal and an ignored one both survive fork and exec, so the program would inherit
    // them unless the spawner resets them.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);

    auto spawned = ProcessSpawner::spawn(sleeper());

    ::sigaction(SIGPIPE, &previous, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    // Asserted only now that our own mask and disposition are back, since a failed assertion
    // leaves the test at once.
    ASSERT_TRUE(spawned.ok());
    EXPECT_EQ(std::stoull(statusField(spawned.pid, "SigBlk"), nullptr, 16), 0u);
    // The field is a hexadecimal mask with signal n at bit n - 1: SIGPIPE is 13, so the bit tested
    // is 0x1000.
    EXPECT_EQ(std::stoull(statusField(spawned.pid, "SigIgn"), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
    end(spawned.pid);
}

TEST(ProcessSpawner, GroupsAndSessions) {
    auto own = sleeper();
    own.group = SpawnRequest::Group::own;
    auto spawned = ProcessSpawner::spawn(own);
    ASSERT_TRUE(spawned.ok());
    EXPECT_EQ(::getpgid(spawned.pid), spawned.pid);
    // Only the group is new; the program stays in our session.
    EXPECT_EQ(::getsid(spawned.pid), ::getsid(0));
    end(spawned.pid);

    auto session = sleeper();
    session.group = SpawnRequest::Group::ownSession;
    spawned = ProcessSpawner::spawn(session);
    ASSERT_TRUE(spawned.ok());
    // A session's id is the pid of its leader, so equality means the program leads it.
    EXPECT_EQ(::getsid(spawned.pid), spawned.pid);
    end(spawned.pid);
}

// However simple the rest of the start, a program asked to run as another user runs as that
// user, never as us.
TEST(ProcessSpawner, AProgramRunsAsTheUserItIsGiven) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may switch users";
    Pipe output;
    const struct Case {
        const char* name;
        std::vector<std::pair<int, int>> descriptors;
        SpawnRequest::OtherDescriptors others;
    } cases[] = {
        {"nothing else asked", {}, SpawnRequest::OtherDescriptors::inherited},
        {"its output placed", {{STDOUT_FILENO, output.write.get()}}, SpawnRequest::OtherDescriptors::inherited},
        {"the rest closed", {}, SpawnRequest::OtherDescriptors::closed},
    };
    for (const auto& c : cases) {
        auto request = sleeper();
        request.descriptors = c.descriptors;
        request.otherDescriptors = c.others;
        request.identity = SpawnRequest::Identity{65534, 65534, {}};
        const auto spawned = ProcessSpawner::spawn(request);
        ASSERT_TRUE(spawned.ok()) << c.name;
        // The four numbers are the real, effective, saved and file system ids. All must have
        // changed, as a saved id left at 0 would let the program become root again.
        EXPECT_EQ(statusField(spawned.pid, "Uid"), "65534\t65534\t65534\t65534") << c.name;
        EXPECT_EQ(statusField(spawned.pid, "Gid"), "65534\t65534\t65534\t65534") << c.name;
        end(spawned.pid);
    }
}

TEST(ProcessSpawner, AnOrphanedProgramIsNotOurChild) {
    auto request = sleeper();
    request.group = SpawnRequest::Group::ownSession;
    request.orphaned = true;
    auto spawned = ProcessSpawner::spawn(request);
    ASSERT_TRUE(spawned.ok());
    // Stops the test before the calls below, where a pid of 0 would mean this process to getsid
    // and our whole process group to kill.
    ASSERT_GT(spawned.pid, 0);
    // In a session of its own without leading it, so it can never take a controlling terminal.
    EXPECT_NE(::getsid(spawned.pid), ::getsid(0));
    EXPECT_NE(::getsid(spawned.pid), spawned.pid);
    // The program stays in the group of the session's leader: with leader 100 and program 101,
    // both calls give 100.
    EXPECT_EQ(::getpgid(spawned.pid), ::getsid(spawned.pid));
    EXPECT_EQ(::waitpid(spawned.pid, nullptr, WNOHANG), -1) << "not ours to reap";
    EXPECT_EQ(errno, ECHILD);
    ::kill(spawned.pid, SIGKILL);

    // The failure must still be reported although the program is not our child, so no exit status
    // could tell us.
    request.executable = "/nonexistent/program";
    spawned = ProcessSpawner::spawn(request);
    EXPECT_EQ(spawned.failedStep, SpawnResult::Step::exec);
    EXPECT_EQ(spawned.errorNumber, ENOENT);
}

}  // namespace
}  // namespace quillmar::platform
