// The connector a set-group-ID program forks to keep its group for the daemon's socket alone:
// what it hands over, how it marks itself, and when it ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/security/PeerCredentials.h"
#include "platform/security/SocketConnector.h"
#include "platform/security/UniqueFd.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The name and parent of a process, from its "stat".
std::pair<std::string, pid_t> nameAndParent(pid_t pid) {
    // A process that is already gone has no such file: the stream fails to open, the string stays
    // empty, and the check below returns an empty name with parent 0 instead of failing.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
    // The name may hold spaces and parentheses of its own, so it runs from the first opening one
    // to the last closing one.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return {"", 0};
    pid_t parent = 0;
    char state = 0;
    // Parsing resumes just past the name: from "42 (sh) S 7" this reads state 'S' and parent 7.
    // The state is read only to get past it.
    std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent);
    // For "42 (sh) S 7" the parentheses stand at 3 and 6, so two characters are taken from
    // position 4: "sh".
    return {stat.substr(open + 1, close - open - 1), parent};
}

// Counts the entries of the process's "fd" folder. Asked about another process, the count is free
// of the descriptor that the iteration itself opens here. The iterator throws if the folder cannot
// be opened, as for a process that has gone.
std::size_t descriptorsOf(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

// Whether `pidfd`'s process has ended.
bool ended(int pidfd) {
    // A pidfd turns readable when its process terminates, even before anyone has reaped it. The
    // zero timeout makes this a look at the present state, not a wait.
    pollfd entry{pidfd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

// Goes through the raw system call, whose failure is -1, so callers assert the result before
// polling it. A pidfd keeps meaning the same process even after its number has been reaped and
// given to another.
UniqueFd pidfdOf(pid_t pid) {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// Gives each test a listening Unix socket in a temporary folder. A client's connect completes as
// soon as it is queued, so tests may connect and write first and accept later, as long as the
// backlog has room.
class SocketConnectorTest : public ::testing::Test {
protected:
    void SetUp() override { listener_ = listenAt(path_, 16); }

    static UniqueFd listenAt(const std::filesystem::path& path, int backlog) {
        UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Set on the listener because accepted sockets inherit it on Linux; with it the kernel
        // delivers the writer's credentials along with the bytes, which the first test reads.
        const int on = 1;
        ::setsockopt(listener.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the array is copied, so the zeroed last byte stays as the terminator
        // whatever the path's length.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a function
        // without a result.
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener.get(), backlog), 0);
        return listener;
    }

    // Reports why a start failed and still returns the empty pointer, so each test asserts it
    // before use.
    std::unique_ptr<SocketConnector> start(const std::filesystem::path& path) {
        std::string why;
        auto connector = SocketConnector::start(path, &why);
        EXPECT_TRUE(connector) << why;
        return connector;
    }

    // The folder is declared before the path built from it, and members are initialized in that
    // order.
    testing::TempDir folder_;
    std::filesystem::path path_ = folder_ / "daemon.sock";
    UniqueFd listener_;
};

// The socket comes connected by the connector, whose name says what it is, and the bytes the
// program writes on it carry the program's own credentials.
TEST_F(SocketConnectorTest, HandsOverASocketItConnectedItself) {
    const auto connector = start(path_);
    ASSERT_TRUE(connector);
    auto connection = connector->connect(SteadyClock::now() + 10s);
    ASSERT_EQ(connection.error, 0) << std::strerror(connection.error);
    // Close-on-exec does not travel with a descriptor passed between processes, so it has to be
    // set on the program's own copy.
    EXPECT_EQ(::fcntl(connection.socket.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(::fcntl(connection.socket.get(), F_GETFL) & O_NONBLOCK, 0) << "blocking, as the exchange expects";

    const UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ucred connecting{};
    socklen_t length = sizeof connecting;
    // These are the credentials the kernel noted at connect time. They stay the connector's even
    // though the program now holds the socket, unlike those that come with each write, checked
    // below.
    ASSERT_EQ(::getsockopt(accepted.get(), SOL_SOCKET, SO_PEERCRED, &connecting, &length), 0);
    EXPECT_EQ(connecting.pid, connector->pid());
    // The parent must be this process: the connector is its direct child, not handed on to
    // another.
    EXPECT_EQ(nameAndParent(connector->pid()), std::make_pair(std::string(SocketConnector::kProcessName), ::getpid()));
    // It closes its copy of the socket just after handing it over, which may be after the
    // program already has it.
    EXPECT_TRUE(testing::eventually([&] { return descriptorsOf(connector->pid()) == 1u; }, 10s))
        << "only its end of the pair, not " << descriptorsOf(connector->pid());

    ASSERT_EQ(::write(connection.socket.get(), "hello", 5), 5);
    char bytes[8];
    std::optional<PeerCredentials> writer;
    ASSERT_EQ(PeerCredentials::receiveFromWriter(accepted.get(), bytes, sizeof bytes, writer), 5);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->pid, ::getpid()) << "the writer is the program, not the connector";

    // Many threads at once each get a connection of their own.
    std::vector<std::thread> threads;
    // The eight connections are never accepted, but they fit the fixture's backlog of 16. Each is
    // closed as soon as its thread has counted it.
    std::atomic<int> connected{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (connector->connect(SteadyClock::now() + 10s).socket) connected.fetch_add(1);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(connected.load(), 8);
}

// Connections wanted together come in one answer (more than one answer holds in as many), each
// connected by the connector and each a connection of its own.
TEST_F(SocketConnectorTest, HandsOverSeveralSocketsAtOnce) {
    const auto connector = start(path_);
    ASSERT_TRUE(connector);
    // Two more than one answer holds, so the request has to be split over at least two of them.
    const std::size_t wanted = SocketConnector::kMostAtOnce + 2;
    auto connections = connector->connectAll(wanted, SteadyClock::now() + 10s);
    ASSERT_EQ(connections.size(), wanted);
    for (std::size_t at = 0; at < wanted; ++at) {
        ASSERT_EQ(connections[at].error, 0) << std::strerror(connections[at].error);
        // Socket 0 sends 'a', socket 1 'b' and so on. The bytes wait in the queued connections
        // until they are accepted below.
        const char mark = static_cast<char>('a' + at);
        ASSERT_EQ(::write(connections[at].socket.get(), &mark, 1), 1);
    }
    std::string marks;
    for (std::size_t at = 0; at < wanted; ++at) {
        const UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ucred connecting{};
        socklen_t length = sizeof connecting;
        ASSERT_EQ(::getsockopt(accepted.get(), SOL_SOCKET, SO_PEERCRED, &connecting, &length), 0);
        EXPECT_EQ(connecting.pid, connector->pid());
        char mark = 0;
        ASSERT_EQ(::recv(accepted.get(), &mark, 1, 0), 1);
        marks += mark;
    }
    // Sorted, so the order in which the connections were made does not matter: "bac" and "abc"
    // both pass, while a mark that is lost or doubled does not.
    std::sort(marks.begin(), marks.end());
    std::string expected;
    for (std::size_t at = 0; at < wanted; ++at) expected += static_cast<char>('a' + at);
    EXPECT_EQ(marks, expected) << "every socket its own connection";
    EXPECT_TRUE(testing::eventually([&] { return descriptorsOf(connector->pid()) == 1u; }, 10s))
        << "it keeps none of them";

    // Starting succeeds although nothing exists at the path; the failure shows only in each
    // connection asked for, with its own error and no socket.
    const auto missing = start(folder_ / "missing.sock");
    ASSERT_TRUE(missing);
    for (const auto& connection : missing->connectAll(3, SteadyClock::now() + 10s)) {
        EXPECT_FALSE(connection.socket);
        EXPECT_EQ(connection.error, ENOENT);
    }
}

// Covers three failures: no file at the path, a socket file nobody listens on, and a path no
// socket address can hold. The first two come from connecting, the last from starting.
TEST_F(SocketConnectorTest, TellsWhyItCouldNotConnect) {
    const auto missing = start(folder_ / "missing.sock");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->connect(SteadyClock::now() + 10s).error, ENOENT);

    // Bound, never listening.
    const auto unlistened = folder_ / "bound.sock";
    const UniqueFd bound(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, unlistened.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(bound.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto refused = start(unlistened);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->connect(SteadyClock::now() + 10s).error, ECONNREFUSED);

    std::string why;
    // 200 characters exceed the 108 bytes Linux has for a socket path, so the start itself refuses
    // and fills in the reason.
    EXPECT_FALSE(SocketConnector::start(std::string(200, 'x'), &why));
    EXPECT_FALSE(why.empty());
}

// A full backlog is asked again until the deadline, and gets its connection once there is room.
TEST_F(SocketConnectorTest, WaitsForRoomInAFullBacklogUntilItsDeadline) {
    const auto path = folder_ / "full.sock";
    // Even a backlog of 0 lets Linux queue a connection, so the loop below fills the queue by
    // trying instead of assuming a count.
    const UniqueFd listener = listenAt(path, 0);
    const auto connector = start(path);
    ASSERT_TRUE(connector);
    std::vector<SocketConnector::Connection> held;
    for (int i = 0; i < 64; ++i) {
        auto connection = connector->connect(SteadyClock::now() + 2s);
        if (connection.error != 0) {
            // EAGAIN says the daemon's queue stayed full; a connector that does not answer at all
            // gives ETIMEDOUT instead.
            EXPECT_EQ(connection.error, EAGAIN) << "no room by the deadline";
            break;
        }
        held.push_back(std::move(connection));
    }
    ASSERT_LT(held.size(), 64u) << "the backlog never filled";

    // Takes one queued connection from another thread, since this one is blocked in the connect
    // that needs the room. The pause lets that connect meet the full queue first.
    std::thread room([&] {
        std::this_thread::sleep_for(100ms);
        ::close(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    });
    // Not a fatal assertion: returning before the join would destroy a running thread and
    // terminate the test program.
    EXPECT_EQ(connector->connect(SteadyClock::now() + 30s).error, 0);
    room.join();
}

// A connector that does not answer in time costs its caller the deadline; its late answer is
// not handed to the next caller.
TEST_F(SocketConnectorTest, ALateAnswerIsNotTakenForTheNextOne) {
    const auto connector = start(path_);
    ASSERT_TRUE(connector);
    // A stopped process keeps its requests unread, so the next one runs out of time here and is
    // still answered once the connector continues.
    ASSERT_EQ(::kill(connector->pid(), SIGSTOP), 0);
    EXPECT_EQ(connector->connect(SteadyClock::now() + 100ms).error, ETIMEDOUT);
    ASSERT_EQ(::kill(connector->pid(), SIGCONT), 0);

    // The stale request is served first, so its answer arrives ahead of this one's and has to be
    // recognized and dropped.
    auto connection = connector->connect(SteadyClock::now() + 10s);
    ASSERT_EQ(connection.error, 0);
    ASSERT_EQ(::write(connection.socket.get(), "2", 1), 1);
    // Connections are accepted in the order they were made: first the one for the abandoned
    // request, then the one the program wrote "2" on.
    const UniqueFd late(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const UniqueFd second(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    char byte = 0;
    EXPECT_EQ(::recv(second.get(), &byte, 1, 0), 1);
    EXPECT_EQ(byte, '2');
    // A read of 0 bytes is the end of the stream: the program's side was closed without a byte
    // written.
    EXPECT_EQ(::recv(late.get(), &byte, 1, 0), 0) << "the late answer's socket was closed, never used";
}

// Ctrl-C or the session's end reach the whole program; the connector stays for the program's
// last requests (it hands the hardware back on them), and ends with it.
TEST_F(SocketConnectorTest, OutlivesTheSessionsSignalsAndEndsWithTheProgram) {
    // Two pipes keep the processes in step: the forked program reports its connector's pid and the
    // later connect result on one, and waits on the other for leave to go on.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    // The program is a process of its own so that it can end while the test lives on to watch the
    // connector.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        std::string why;
        auto connector = SocketConnector::start(path_, &why);
        const pid_t pid = connector ? connector->pid() : -1;
        if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
        char go;
        // Holds the program here until the signals have been sent, so the connect that follows
        // really comes after them.
        [[maybe_unused]] const auto got = ::read(release[0], &go, 1);
        const auto after = connector->connect(SteadyClock::now() + 10s);
        if (::write(report[1], &after.error, sizeof after.error) != sizeof after.error) ::_exit(1);
        // Keeps the program alive while the test checks that the connector is still running.
        [[maybe_unused]] const auto waited = ::read(release[0], &go, 1);
        // Leaves without closing anything: as a crash would.
        ::_exit(0);
    }
    pid_t connectorPid = -1;
    ASSERT_EQ(::read(report[0], &connectorPid, sizeof connectorPid), static_cast<ssize_t>(sizeof connectorPid));
    ASSERT_GT(connectorPid, 0);
    // Opened while the program is known to be waiting, so the pid still belongs to the connector.
    // A pidfd also works for a process that is not the test's own child, where waitpid would not.
    const UniqueFd pidfd = pidfdOf(connectorPid);
    ASSERT_TRUE(pidfd);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ASSERT_EQ(::kill(connectorPid, signal), 0);
    ASSERT_EQ(::write(release[1], "!", 1), 1);
    int error = -1;
    ASSERT_EQ(::read(report[0], &error, sizeof error), static_cast<ssize_t>(sizeof error));
    EXPECT_EQ(error, 0) << std::strerror(error);
    EXPECT_FALSE(ended(pidfd.get()));

    ASSERT_EQ(::write(release[1], "!", 1), 1);
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);
    // The connector ends only after the program has, and nobody tells the test when, so this polls
    // for it.
    EXPECT_TRUE(testing::eventually([&] { return ended(pidfd.get()); }, 30s, 10ms));
    for (const int fd : {report[0], report[1], release[0], release[1]}) ::close(fd);
}

// The end is checked right after the reset, with no waiting: destroying the connector must not
// return before its process has ended. The pidfd is taken first, while the pid is still valid.
TEST_F(SocketConnectorTest, EndsWhenTheProgramLetsItGo) {
    auto connector = start(path_);
    ASSERT_TRUE(connector);
    const UniqueFd pidfd = pidfdOf(connector->pid());
    ASSERT_TRUE(pidfd);
    connector.reset();
    EXPECT_TRUE(ended(pidfd.get()));
}

}  // namespace
}  // namespace quillmar::platform
