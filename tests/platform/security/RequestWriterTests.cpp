// Who wrote a request, as the kernel names the writer of every part of a Unix stream, and how
// that process stands to the one that connected: a program writes on what its connector made.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/security/RequestWriter.h"
#include "platform/security/SocketConnector.h"
#include "platform/security/UniqueFd.h"
#include "tests/platform/security/BuildSignedFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// One part of what came on a connection, with the kernel's word on who wrote it.
struct Received {
    std::string bytes;
    std::optional<PeerCredentials> writer;
};

Received receive(int socket) {
    Received received;
    char bytes[256];
    const ssize_t got = PeerCredentials::receiveFromWriter(socket, bytes, sizeof bytes, received.writer);
    if (got > 0) received.bytes.assign(bytes, static_cast<std::size_t>(got));
    return received;
}

class RequestWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        address_.sun_family = AF_UNIX;
        std::strncpy(address_.sun_path, path_.c_str(), sizeof address_.sun_path - 1);
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        ASSERT_EQ(::setsockopt(listener_.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
        ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address()), sizeof(sockaddr_un)), 0);
        ASSERT_EQ(::listen(listener_.get(), 16), 0);
    }
    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }

    const sockaddr_un& address() const { return address_; }

    UniqueFd accept() { return UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }

    // What the reader sees: the connecting process, and the writer of the first part it reads.
    RequestWriter judge(int accepted, PeerIdentity* connection = nullptr) {
        const auto part = receive(accepted);
        EXPECT_TRUE(part.writer) << "the kernel names every writer";
        const auto connecting = PeerIdentity::fromSocket(accepted);
        if (connection) *connection = connecting;
        return RequestWriter::identify(part.writer.value_or(PeerCredentials{}), connecting, accepted);
    }

    testing::TempDir folder_;
    std::filesystem::path path_ = folder_ / "daemon.sock";
    sockaddr_un address_{};
    UniqueFd listener_;
    pid_t child_ = -1;
};

TEST_F(RequestWriterTest, AProgramWritesOnWhatItsConnectorMade) {
    std::string why;
    const auto connector = SocketConnector::start(path_, &why);
    ASSERT_TRUE(connector) << why;
    auto made = connector->connect(SteadyClock::now() + 10s);
    ASSERT_TRUE(made.socket) << std::strerror(made.error);
    ASSERT_EQ(::write(made.socket.get(), "{}", 2), 2);
    const UniqueFd accepted = accept();

    PeerIdentity connection;
    const RequestWriter writer = judge(accepted.get(), &connection);

    ASSERT_TRUE(connection.lineage());
    EXPECT_EQ(connection.pid(), connector->pid());
    EXPECT_EQ(connection.lineage()->name, SocketConnector::kProcessName);
    EXPECT_EQ(writer.relation, RequestWriter::Relation::connectorsParent) << describe(writer.relation);
    EXPECT_EQ(writer.identity.pid(), ::getpid());
    ASSERT_TRUE(writer.identity.executable() && connection.executable());
    EXPECT_EQ(writer.identity.executable()->file, connection.executable()->file) << "one program, forked";
    ASSERT_TRUE(writer.identity.executionState());
    EXPECT_EQ(writer.identity.executionState()->tracerPid, 0);
}

// Every other way a request may reach the daemon is told apart from the program's own.
TEST_F(RequestWriterTest, AnyOtherWriterIsToldApart) {
    std::string why;
    auto connector = SocketConnector::start(path_, &why);
    ASSERT_TRUE(connector) << why;

    {  // The process that connected writes on its own connection.
        const UniqueFd direct(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(direct.get(), reinterpret_cast<const sockaddr*>(&address()), sizeof(sockaddr_un)), 0);
        ASSERT_EQ(::write(direct.get(), "{}", 2), 2);
        const UniqueFd accepted = accept();
        EXPECT_EQ(judge(accepted.get()).relation, RequestWriter::Relation::connectingProcess);
    }
    {  // The program hands what its connector made to another process, which writes.
        auto made = connector->connect(SteadyClock::now() + 10s);
        ASSERT_TRUE(made.socket);
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) ::_exit(::write(made.socket.get(), "{}", 2) == 2 ? 0 : 1);
        ASSERT_EQ(::waitpid(child_, nullptr, 0), child_);
        child_ = -1;
        const UniqueFd accepted = accept();
        EXPECT_EQ(judge(accepted.get()).relation, RequestWriter::Relation::other);
    }
    {  // The connector has ended by the time the request is judged.
        auto made = connector->connect(SteadyClock::now() + 10s);
        ASSERT_TRUE(made.socket);
        ASSERT_EQ(::write(made.socket.get(), "{}", 2), 2);
        const UniqueFd accepted = accept();
        const auto part = receive(accepted.get());
        const auto connection = PeerIdentity::fromSocket(accepted.get());
        connector.reset();
        ASSERT_TRUE(part.writer);
        EXPECT_EQ(RequestWriter::identify(*part.writer, connection, accepted.get()).relation,
                  RequestWriter::Relation::unknown);
    }
}

// What the daemon relies on to tell a connector from a process that connected and then started
// the app: the name a connector gives itself holds a "/", and the start of a program names the
// process after the last part of a path, which never holds one.
TEST_F(RequestWriterTest, StartingAProgramClearsTheConnectorsName) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
        ::prctl(PR_SET_NAME, SocketConnector::kProcessName);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address()), sizeof(sockaddr_un)) != 0) ::_exit(1);
        if (::write(fd, "{}", 2) != 2) ::_exit(1);
        char byte;
        if (::read(go[0], &byte, 1) != 1) ::_exit(1);
        ::execl(kProbe.c_str(), kProbe.c_str(), path_.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(go[0]);
    const UniqueFd accepted = accept();
    const auto part = receive(accepted.get());
    const auto before = PeerIdentity::fromSocket(accepted.get());
    ASSERT_TRUE(before.lineage());
    EXPECT_EQ(before.lineage()->name, SocketConnector::kProcessName);

    ASSERT_EQ(::write(go[1], "!", 1), 1);
    ::close(go[1]);
    const UniqueFd probesOwn = accept();  // the probe connects once it runs
    const auto after = PeerIdentity::fromSocket(accepted.get());
    ASSERT_TRUE(after.lineage());
    EXPECT_EQ(after.lineage()->name, kProbe.filename().string().substr(0, 15));
    EXPECT_EQ(after.lineage()->startTime, before.lineage()->startTime) << "the same process";
}

}  // namespace
}  // namespace quillmar::platform
