#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/security/CodeRequirement.h"
#include "platform/security/PeerIdentity.h"
#include "platform/security/SignatureVerifier.h"
#include "tests/platform/security/TrustFixture.h"
#include "tests/support/TempDir.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace quillmar::platform {
namespace {

// Built and signed by the build with its development key (tests/platform/security).
const std::filesystem::path kProbe = QUILLMAR_TEST_PEER_PROBE;
const std::filesystem::path kBuildPublicKey = QUILLMAR_TEST_BUILD_PUBLIC_KEY;

// A fake proc folder entry: "<root>/<pid>/stat" with the given start time and "exe" pointing
// at `executable`.
void fakeProcess(const std::filesystem::path& procRoot, pid_t pid, std::uint64_t startTime,
                 const std::filesystem::path& executable, const std::string& command = "probe") {
    auto dir = procRoot / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::string stat = std::to_string(pid) + " (" + command + ") S";
    for (int field = 4; field <= 21; ++field) stat += " 0";
    stat += " " + std::to_string(startTime) + " 0 0\n";
    std::ofstream(dir / "stat") << stat;
    std::filesystem::remove(dir / "exe");
    std::filesystem::create_symlink(executable, dir / "exe");
}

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
        ASSERT_EQ(::listen(listener_, 4), 0);
    }
    void TearDown() override {
        if (listener_ >= 0) ::close(listener_);
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }

    // Starts the signed probe, which connects and stays until we close.
    void startProbe() {
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            ::execl(kProbe.c_str(), kProbe.c_str(), socketPath_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    // A child of this (unsigned) test program that connects, then exits at once or waits.
    void startForkedClient(bool exitAtOnce) {
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        if (child_ != 0) return;
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath_.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
        if (::write(fd, "hello", 5) != 5) ::_exit(1);
        char byte;
        while (!exitAtOnce && ::read(fd, &byte, 1) > 0) {
        }
        ::_exit(0);
    }

    // Accepts the connection and reads the client's greeting, so it has surely connected.
    int acceptClient() {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        char buffer[5];
        EXPECT_EQ(::read(fd, buffer, sizeof buffer), 5);
        return fd;
    }

    void reapChild() {
        ASSERT_EQ(::waitpid(child_, nullptr, 0), child_);
        reaped_ = child_;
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
    EXPECT_EQ(peer.executable()->path, std::filesystem::canonical(kProbe));
    EXPECT_EQ(peer.executable()->startTime, ProcessInspector().startTime(child_));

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
    EXPECT_EQ(SignatureVerifier(kBuildPublicKey).verifyPeer(peer).status, SignatureStatus::executableUnavailable);
    ::close(connection);
}

// The peer exits and its pid now shows a signed program (a fake proc entry plays the new
// process): the kernel's handle on the connecting process tells them apart.
TEST_F(PeerIdentityTest, ReusedPidIsNotTakenForTheOriginalPeer) {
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
    fakeProcess(procRoot, reaped_, 4242, kProbe);

    PeerIdentity peer = PeerIdentity::fromSocket(connection, ProcessInspector(procRoot));

    EXPECT_FALSE(peer.executable());
    EXPECT_EQ(peer.executableStatus(), ProcessLookupStatus::processChanged);
    EXPECT_FALSE(SignatureVerifier(kBuildPublicKey).verifyPeer(peer).valid());
    ::close(connection);
}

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
    const Case cases[] = {{"probe", 17}, {"a b) c (d", 123456789}, {")", 1}, {"", 99}};
    pid_t pid = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fakeProcess(procRoot_, pid, c.start, kProbe, c.command);
        EXPECT_EQ(ProcessInspector(procRoot_).startTime(pid), c.start);
        ++pid;
    }
    EXPECT_FALSE(ProcessInspector(procRoot_).startTime(99999));
    EXPECT_TRUE(ProcessInspector().startTime(::getpid()));
}

TEST_F(ProcessInspectorTest, ProcessIdentifiedEarlierIsRefusedOnceItsPidChangesHands) {
    fakeProcess(procRoot_, 200, 1000, kProbe);
    ProcessInspector inspector(procRoot_);
    auto first = inspector.openExecutable(200);
    ASSERT_EQ(first.status, ProcessLookupStatus::ok) << first.detail;

    fakeProcess(procRoot_, 200, 2000, kProbe);  // the first exited; a new one got pid 200

    EXPECT_FALSE(inspector.isSameProcess(200, first.executable->startTime));
    EXPECT_EQ(inspector.openExecutable(200, first.executable->startTime).status, ProcessLookupStatus::processChanged);
    EXPECT_EQ(inspector.openExecutable(200).status, ProcessLookupStatus::ok);
}

TEST_F(ProcessInspectorTest, MissingProcessOrExecutable) {
    fakeProcess(procRoot_, 300, 5, temp_ / "nowhere");
    ProcessInspector inspector(procRoot_);

    EXPECT_EQ(inspector.openExecutable(300).status, ProcessLookupStatus::executableUnavailable);
    EXPECT_EQ(inspector.openExecutable(301).status, ProcessLookupStatus::processGone);
    EXPECT_EQ(inspector.openExecutable(0).status, ProcessLookupStatus::processGone);
    EXPECT_EQ(inspector.openExecutable(-1).status, ProcessLookupStatus::processGone);
    EXPECT_EQ(SignatureVerifier(kBuildPublicKey).verifyProcess(301, inspector).status,
              SignatureStatus::executableUnavailable);
}

}  // namespace
}  // namespace quillmar::platform
