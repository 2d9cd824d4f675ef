/*
 * Identifies the process at the other end of a Unix socket and checks that the answer cannot be
 * passed on to a later process with the same pid. One group of tests forks real clients, which
 * connect to a listener in the fixture, and takes their identity from the accepted connection. The
 * other writes small fake proc trees, so that start times, odd names and damaged files can be
 * chosen freely. Both meet in the start time, which together with the pid tells one process from
 * another.
 */
#include <elf.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/security/CodeRequirement.h"
#include "platform/security/PeerIdentity.h"
#include "platform/security/SignatureVerifier.h"
#include "tests/platform/security/BuildSignedFiles.h"
#include "tests/platform/security/TrustFixture.h"
#include "tests/support/TempDir.h"

#ifndef SO_PEERPIDFD
// Older system headers lack this name even where the running kernel knows the option. Whether it
// works is therefore asked at run time, in the test that depends on it.
#define SO_PEERPIDFD 77
#endif

namespace quillmar::platform {
namespace {

// A fake proc folder entry: "<root>/<pid>/stat" with the given start time and "exe" pointing
// at `executable`.
void fakeProcess(const std::filesystem::path& procRoot, pid_t pid, std::uint64_t startTime,
                 const std::filesystem::path& executable, const std::string& command = "probe") {
    auto dir = procRoot / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::string stat = std::to_string(pid) + " (" + command + ") S";
    // In the proc stat format the start time is field 22. The pid, name and state are fields 1 to
    // 3, so eighteen zeros fill fields 4 to 21. Field 4 is the parent, which is why fake processes
    // have parent 0.
    for (int field = 4; field <= 21; ++field) stat += " 0";
    stat += " " + std::to_string(startTime) + " 0 0\n";
    std::ofstream(dir / "stat") << stat;
    // Tests call this again for a pid they already used, and creating a symlink fails if the name
    // exists.
    std::filesystem::remove(dir / "exe");
    std::filesystem::create_symlink(executable, dir / "exe");
}

// A user and a group id that name nobody on this machine.
std::pair<uid_t, gid_t> unusedIds() {
    for (unsigned id = 61000; id < 65000; ++id) {
        // The next group id must be free as well, because the secure-execution test uses it as the
        // effective group. If nothing is free the result is 0, which that test rejects before it
        // forks.
        if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr && ::getgrgid(id + 1) == nullptr) return {id, id};
    }
    return {0, 0};
}

// Holds one listener and at most one running child. A test starts a client, then accepts it, and
// closes the connection itself; the fixture cleans up the listener and a child that is still
// there.
class PeerIdentityTest : public ::testing::Test {
public:
    void SetUp() override {
        socketPath_ = temp_ / "s.sock";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath_.c_str());
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Listening starts before a child is forked, so the child's connect succeeds even if it
        // comes before the parent's accept.
        ASSERT_EQ(::listen(listener_, 4), 0);
    }
    void TearDown() override {
        if (listener_ >= 0) ::close(listener_);
        // This also runs after a failed assertion, so a child left waiting is ended and collected
        // here. A child already reaped has set this to -1 and is skipped.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }

    // Starts the signed probe, which connects and stays until we close.
    void startProbe() {
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        // The child leaves through _exit when exec fails, so that it does not run the test
        // program's exit handlers or carry on with the tests.
        if (child_ == 0) {
            ::execl(kProbe.c_str(), kProbe.c_str(), socketPath_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    // A child of this (unsigned) test program that connects, then exits at once or waits.
    void startForkedClient(bool exitAtOnce) {
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        // Only the child goes on from here. It does not exec, so its executable stays the test
        // program itself, which carries no signature.
        if (child_ != 0) return;
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath_.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
        if (::write(fd, "hello", 5) != 5) ::_exit(1);
        char byte;
        // The read blocks until the parent closes the connection and then returns 0, which ends
        // the child. With exitAtOnce the loop is skipped.
        while (!exitAtOnce && ::read(fd, &byte, 1) > 0) {
        }
        ::_exit(0);
    }

    // Accepts the connection and reads the client's greeting, so it has surely connected.
    int acceptClient() {
        // The greeting stays in the socket buffer after its sender exits, so this works for the
        // client that leaves at once too. The caller owns the descriptor returned.
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        char buffer[5];
        EXPECT_EQ(::read(fd, buffer, sizeof buffer), 5);
        return fd;
    }

    // Until it is waited for, an exited child remains as a zombie and keeps its pid and proc
    // entry. Tests of a vanished peer must call this before they take the identity.
    void reapChild() {
        ASSERT_EQ(::waitpid(child_, nullptr, 0), child_);
        reaped_ = child_;
        // The kernel may now give this pid to another process, so it is cleared here to keep
        // TearDown from killing a stranger. reaped_ keeps the number for the checks.
        child_ = -1;
    }

    testing::TempDir temp_;
    std::filesystem::path socketPath_;
    int listener_ = -1;
    pid_t child_ = -1;
    pid_t reaped_ = -1;
};

TEST_F(PeerIdentityTest, SignedPeerOverARealSocketIsIdentifiedWithItsExecutable) {
    startProbe();
    int connection = acceptClient();

    PeerIdentity peer = PeerIdentity::fromSocket(connection);

    ASSERT_TRUE(peer.credentials());
    EXPECT_EQ(peer.pid(), child_);
    EXPECT_EQ(peer.uid(), ::geteuid());
    EXPECT_EQ(peer.credentials()->gid, ::getegid());
    ASSERT_TRUE(peer.executable()) << peer.detail();
    // The kernel's link names the resolved file, so the expected path must have its symlinks
    // resolved as well.
    EXPECT_EQ(peer.executable()->path, std::filesystem::canonical(kProbe));
    EXPECT_EQ(peer.executable()->startTime, ProcessInspector().startTime(child_));
    ASSERT_TRUE(peer.lineage());
    EXPECT_EQ(peer.lineage()->parent, ::getpid());
    // Executable and lineage are reported separately; equal start times show that both describe
    // the same process.
    EXPECT_EQ(peer.lineage()->startTime, peer.executable()->startTime);

    SignatureVerifier verifier(kBuildPublicKey);
    SignatureCheck check = verifier.verifyPeer(peer);
    ASSERT_TRUE(check.valid()) << describe(check.status) << ": " << check.detail;
    EXPECT_EQ(check.identity->bundleIdentifier, "com.quillmar.tests.peer-probe");
    EXPECT_TRUE(CodeRequirement({"com.quillmar.tests.peer-probe"}, "T7KXW3PJ58").isSatisfiedBy(check));
    // By pid alone, as the update installer's authorizer asks.
    EXPECT_TRUE(verifier.verifyProcess(child_).valid());
    ::close(connection);
}

TEST_F(PeerIdentityTest, UnsignedPeerIsIdentifiedButNotSigned) {
    startForkedClient(false);
    int connection = acceptClient();

    PeerIdentity peer = PeerIdentity::fromSocket(connection);

    EXPECT_EQ(peer.pid(), child_);
    ASSERT_TRUE(peer.executable()) << peer.detail();
    // The forked client runs the same program as the test, so this process's own link gives the
    // expected path.
    EXPECT_EQ(peer.executable()->path, std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_EQ(SignatureVerifier(kBuildPublicKey).verifyPeer(peer).status, SignatureStatus::signatureMissing);
    ::close(connection);
}

TEST_F(PeerIdentityTest, PeerThatHasExitedIsNotIdentified) {
    startForkedClient(true);
    int connection = acceptClient();
    reapChild();

    PeerIdentity peer = PeerIdentity::fromSocket(connection);

    EXPECT_EQ(peer.pid(), reaped_);  // the kernel's credentials stay as they were at connect
    EXPECT_FALSE(peer.executable());
    // Contrast with the unsigned peer: there the file was read and had no signature, while here
    // there is no file to read, so the status differs.
    EXPECT_EQ(SignatureVerifier(kBuildPublicKey).verifyPeer(peer).status, SignatureStatus::executableUnavailable);
    ::close(connection);
}

// The peer exits and its pid now shows a signed program (a fake proc entry plays the new
// process): the kernel's handle on the connecting process tells them apart.
TEST_F(PeerIdentityTest, ReusedPidIsNotTakenForTheOriginalPeer) {
    // A throwaway socket pair asks the kernel whether it supports the option. On success
    // getsockopt hands over a new descriptor, which has to be closed like any other.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    bool supported = ::getsockopt(pair[0], SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0;
    if (pidfd >= 0) ::close(pidfd);
    ::close(pair[0]);
    ::close(pair[1]);
    if (!supported) GTEST_SKIP() << "kernel without SO_PEERPIDFD; the start-time guard is tested below";

    startForkedClient(true);
    int connection = acceptClient();
    reapChild();
    auto procRoot = temp_ / "proc";
    // The fake entry points at a properly signed program. Going by the pid alone would therefore
    // find a valid signature and credit it to the unsigned client that has left.
    fakeProcess(procRoot, reaped_, 4242, kProbe);

    PeerIdentity peer = PeerIdentity::fromSocket(connection, ProcessInspector(procRoot));

    EXPECT_FALSE(peer.executable());
    EXPECT_EQ(peer.executableStatus(), ProcessLookupStatus::processChanged);
    EXPECT_FALSE(SignatureVerifier(kBuildPublicKey).verifyPeer(peer).valid());
    ::close(connection);
}

TEST_F(PeerIdentityTest, TracedPeerShowsItsTracer) {
    startForkedClient(false);
    int connection = acceptClient();

    const PeerIdentity untraced = PeerIdentity::fromSocket(connection);
    ASSERT_TRUE(untraced.executionState()) << untraced.detail();
    EXPECT_EQ(untraced.executionState()->tracerPid, 0);
    // The value is optional: false means the kernel said no, while an empty value would mean that
    // it could not be read.
    EXPECT_EQ(untraced.executionState()->secureExecution, std::optional<bool>(false));

    // PTRACE_SEIZE attaches without stopping the child, which stays blocked in its read with the
    // connection open.
    if (::ptrace(PTRACE_SEIZE, child_, nullptr, nullptr) != 0) {
        ::close(connection);
        GTEST_SKIP() << "this machine does not let a process trace its child: " << std::strerror(errno);
    }
    // The same connection gives a different answer now, so the tracer is looked up when the
    // identity is taken and is not fixed at connect.
    const PeerIdentity traced = PeerIdentity::fromSocket(connection);
    ASSERT_TRUE(traced.executionState()) << traced.detail();
    EXPECT_EQ(traced.executionState()->tracerPid, ::getpid());
    ::ptrace(PTRACE_DETACH, child_, nullptr, nullptr);
    ::close(connection);
}

// A start with an effective group other than the real one is what a set-group-ID program
// gets; the kernel then marks the process as started in secure-execution mode.
TEST_F(PeerIdentityTest, SecureExecutionIsTheKernelsWord) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a child's user and groups needs root";
    const auto [user, group] = unusedIds();
    ASSERT_NE(user, 0u);
    // The listener must be open to that user.
    ::chmod(temp_.path().c_str(), 0755);
    ::chmod(socketPath_.c_str(), 0666);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
        // With a group id of 61000, the real group becomes 61000 and the effective one 61001. That
        // difference at exec is what makes the kernel set secure execution; the user ids are all
        // equal and add nothing to it.
        const gid_t effective = group + 1;
        // The groups must change before the user, since giving up root also gives up the right to
        // change groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(group, effective, effective) != 0 ||
            ::setresuid(user, user, user) != 0) {
            ::_exit(3);
        }
        ::execl(kProbe.c_str(), kProbe.c_str(), socketPath_.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int connection = acceptClient();
    const PeerIdentity peer = PeerIdentity::fromSocket(connection);
    ASSERT_TRUE(peer.credentials());
    EXPECT_EQ(peer.credentials()->uid, user);
    EXPECT_EQ(peer.credentials()->gid, group + 1) << "the effective group at connect";
    ASSERT_TRUE(peer.executionState()) << peer.detail();
    EXPECT_EQ(peer.executionState()->secureExecution, std::optional<bool>(true));
    ::close(connection);
}

// Works on a proc tree inside the temporary folder, so pids are plain folder names here. The
// folder is declared first because the path is built from it.
class ProcessInspectorTest : public ::testing::Test {
public:
    testing::TempDir temp_;
    std::filesystem::path procRoot_ = temp_ / "proc";
};

TEST_F(ProcessInspectorTest, ReadsStartTimeEvenWithAnAwkwardCommandName) {
    struct Case {
        std::string command;
        std::uint64_t start;
    };
    // The name stands in parentheses but may itself contain spaces and parentheses. For "a b) c
    // (d" the line begins "101 (a b) c (d) S", so the name ends at the last closing parenthesis;
    // stopping at the first would shift the later fields and give a wrong start time.
    const Case cases[] = {{"probe", 17}, {"a b) c (d", 123456789}, {")", 1}, {"", 99}};
    pid_t pid = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fakeProcess(procRoot_, pid, c.start, kProbe, c.command);
        EXPECT_EQ(ProcessInspector(procRoot_).startTime(pid), c.start);
        EXPECT_EQ(ProcessInspector(procRoot_).openFolder(pid).lineage(), (ProcessLineage{c.command, 0, c.start}));
        ++pid;
    }
    EXPECT_FALSE(ProcessInspector(procRoot_).startTime(99999));
    // Without a folder given, the inspector reads the real proc tree, where this process surely
    // exists.
    EXPECT_TRUE(ProcessInspector().startTime(::getpid()));
}

TEST_F(ProcessInspectorTest, ProcessIdentifiedEarlierIsRefusedOnceItsPidChangesHands) {
    fakeProcess(procRoot_, 200, 1000, kProbe);
    ProcessInspector inspector(procRoot_);
    auto first = inspector.openExecutable(200);
    ASSERT_EQ(first.status, ProcessLookupStatus::ok) << first.detail;

    fakeProcess(procRoot_, 200, 2000, kProbe);  // the first exited; a new one got pid 200

    EXPECT_FALSE(inspector.isSameProcess(200, first.executable->startTime));
    // The caller passes the start time it saw before, 1000, and the entry now says 2000, so the
    // lookup is refused. Without that argument, as in the next line, whoever holds the pid now is
    // accepted.
    EXPECT_EQ(inspector.openExecutable(200, first.executable->startTime).status, ProcessLookupStatus::processChanged);
    EXPECT_EQ(inspector.openExecutable(200).status, ProcessLookupStatus::ok);
}

TEST_F(ProcessInspectorTest, MissingProcessOrExecutable) {
    // The process exists but its link leads nowhere, which is reported differently from a pid
    // without a folder such as 301.
    fakeProcess(procRoot_, 300, 5, temp_ / "nowhere");
    ProcessInspector inspector(procRoot_);

    EXPECT_EQ(inspector.openExecutable(300).status, ProcessLookupStatus::executableUnavailable);
    EXPECT_EQ(inspector.openExecutable(301).status, ProcessLookupStatus::processGone);
    // Zero and negative numbers name no single process, so they count as gone.
    EXPECT_EQ(inspector.openExecutable(0).status, ProcessLookupStatus::processGone);
    EXPECT_EQ(inspector.openExecutable(-1).status, ProcessLookupStatus::processGone);
    // The verifier does not pass on the difference between the two lookup failures: either way
    // there is no executable to check.
    EXPECT_EQ(SignatureVerifier(kBuildPublicKey).verifyProcess(301, inspector).status,
              SignatureStatus::executableUnavailable);
}

TEST_F(ProcessInspectorTest, ExecutionStateFromStatusAndAuxiliaryVector) {
    // Builds the bytes of an auxiliary vector as the kernel lays it out: pairs of a type and a
    // value, each one machine word, ended by AT_NULL.
    const auto auxv = [](std::vector<unsigned long> words) {
        return std::string(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(unsigned long));
    };
    // An empty status or auxv means that the file is not written. An empty expectation means that
    // no state at all may be returned.
    struct Case {
        std::string name;
        std::optional<std::string> status;
        std::optional<std::string> auxv;
        std::optional<ProcessExecutionState> expected;
    };
    const std::string untracedStatus = "Name:\tprobe\nState:\tS\nTracerPid:\t0\nUid:\t0\n";
    // The two sources weigh differently. Without a readable tracer line there is no state, even if
    // the vector is fine, whereas a missing vector leaves just secureExecution unknown. Entries
    // after AT_NULL do not count, and the tracer line may come first or lack its line break.
    const std::vector<Case> cases = {
        {"secure, untraced", untracedStatus, auxv({AT_PAGESZ, 4096, AT_SECURE, 1, AT_NULL, 0}),
         ProcessExecutionState{0, true}},
        {"plain start", untracedStatus, auxv({AT_SECURE, 0, AT_NULL, 0}), ProcessExecutionState{0, false}},
        {"traced", "Name:\tprobe\nTracerPid:\t4711\n", auxv({AT_SECURE, 1, AT_NULL, 0}),
         ProcessExecutionState{4711, true}},
        {"auxiliary vector unreadable", untracedStatus, std::nullopt, ProcessExecutionState{0, std::nullopt}},
        {"AT_SECURE after the end", untracedStatus, auxv({AT_NULL, 0, AT_SECURE, 1}),
         ProcessExecutionState{0, std::nullopt}},
        {"no status", std::nullopt, auxv({AT_SECURE, 1, AT_NULL, 0}), std::nullopt},
        {"garbled tracer", "TracerPid:\tnone\n", auxv({AT_SECURE, 1, AT_NULL, 0}), std::nullopt},
        {"tracer on the first line", "TracerPid:\t12\nName:\tprobe\n", auxv({AT_SECURE, 0, AT_NULL, 0}),
         ProcessExecutionState{12, false}},
        {"tracer line cut off", "Name:\tprobe\nTracerPid:\t12", auxv({AT_SECURE, 0, AT_NULL, 0}),
         ProcessExecutionState{12, false}},
    };
    pid_t pid = 400;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeProcess(procRoot_, pid, 77, kProbe);
        const auto dir = procRoot_ / std::to_string(pid);
        if (c.status) std::ofstream(dir / "status") << *c.status;
        if (c.auxv) std::ofstream(dir / "auxv", std::ios::binary) << *c.auxv;
        const auto state = ProcessInspector(procRoot_).executionState(pid, 77);
        // Stops the test if one side is empty and the other is not, because the lines below read
        // through both optionals.
        ASSERT_EQ(state.has_value(), c.expected.has_value());
        if (state) {
            EXPECT_EQ(state->tracerPid, c.expected->tracerPid);
            EXPECT_EQ(state->secureExecution, c.expected->secureExecution);
        }
        // The files are unchanged and only the expected start time differs, 78 against the 77 in
        // the entry. The state must then be withheld, or it could be taken for that of the earlier
        // process.
        EXPECT_FALSE(ProcessInspector(procRoot_).executionState(pid, 78)) << "another process by now";
        ++pid;
    }
}

TEST_F(ProcessInspectorTest, DescribingKeepsNothingOpenAndTellsFilesApart) {
    const auto first = temp_.write("first", "one program");
    const auto second = temp_.write("second", "another program");
    fakeProcess(procRoot_, 500, 9, first);
    ProcessInspector inspector(procRoot_);
    const auto described = inspector.describeExecutable(500);
    ASSERT_EQ(described.status, ProcessLookupStatus::ok) << described.detail;
    // Describing gives the path, start time and file identity without an open descriptor, so it
    // can be repeated with nothing to close.
    EXPECT_EQ(described.executable->descriptor, nullptr);
    EXPECT_EQ(described.executable->path, first);
    EXPECT_EQ(described.executable->startTime, 9u);
    const auto opened = inspector.openExecutable(500);
    ASSERT_TRUE(opened.executable);
    // Both ways of looking must give the same file identity, or a description could not be
    // compared with an executable opened later.
    EXPECT_EQ(opened.executable->file, described.executable->file);

    // Pid and start time stay the same while the file changes, as happens when a running process
    // calls exec. The start time cannot show this; the file identity has to.
    fakeProcess(procRoot_, 500, 9, second);
    EXPECT_NE(inspector.describeExecutable(500).executable->file, described.executable->file);
    fakeProcess(procRoot_, 500, 9, first);
    // The link leads to the first file again, so the path matches the earlier description and only
    // the content has grown. The temporary stream closes at the end of this statement, so the
    // change is on disk before the next look.
    std::ofstream(first, std::ios::app) << " rewritten";
    EXPECT_NE(inspector.describeExecutable(500).executable->file, described.executable->file)
        << "the same file, changed in place";
}

}  // namespace
}  // namespace quillmar::platform
