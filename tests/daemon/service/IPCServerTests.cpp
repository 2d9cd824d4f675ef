#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "daemon/service/IPCManager.h"
#include "daemon/service/IPCReplies.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/SerialQueue.h"
#include "platform/security/SocketConnector.h"
#include "platform/security/UniqueFd.h"
#include "tests/support/Eventually.h"
#include "tests/support/SocketReply.h"
#include "tests/support/TempDir.h"

namespace quillmar::service {
namespace {

using nlohmann::json;
using platform::UniqueFd;
using testing::eventually;

const std::string kInvalid = R"({"status":"error","message":"invalid request format"})";
const std::string kStatusReply = R"({"fan0":1200,"status":"ok"})";

// One client connection, driven by hand.
class Client {
public:
    explicit Client(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool connected() const { return connected_; }
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    void finishWriting() { ::shutdown(fd_.get(), SHUT_WR); }
    // Everything the server writes until it closes; a generous cap keeps a broken server
    // from hanging the suite.
    std::string reply() { return testing::readUntilClose(fd_.get()); }
    void close() { fd_.reset(); }

private:
    UniqueFd fd_;
    bool connected_ = false;
};

std::string roundTrip(const std::filesystem::path& path, std::string_view request, bool closeWriteSide = true) {
    Client client(path);
    if (!client.connected()) return "<not connected>";
    client.send(request);
    if (closeWriteSide) client.finishWriting();
    return client.reply();
}

// One exchange over a connection `connector` made, as the apps talk to the daemon: written by
// this process (the connector's parent), by a child it hands the connection to, or half by each.
enum class Writer { program, child, programThenChild };

std::string throughConnector(const platform::SocketConnector& connector, std::string_view request,
                             Writer writer = Writer::program) {
    auto connection = connector.connect(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    if (!connection.socket) return "<not connected: " + std::string(std::strerror(connection.error)) + ">";
    const int fd = connection.socket.get();
    // A write the daemon turned away (it was busy) still leaves its answer to read.
    const auto write = [fd](std::string_view part) {
        return ::send(fd, part.data(), part.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(part.size());
    };
    const auto half = request.size() / 2;
    if (writer == Writer::program) write(request);
    if (writer == Writer::programThenChild) write(request.substr(0, half));
    if (writer != Writer::program) {
        const auto rest = writer == Writer::child ? request : request.substr(half);
        const pid_t child = ::fork();
        if (child == 0) ::_exit(write(rest) ? 0 : 1);
        if (child < 0 || ::waitpid(child, nullptr, 0) != child) return "<not sent>";
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) reply.append(chunk, static_cast<std::size_t>(got));
    return reply;
}

// Everything a client experiences of one exchange, errors included.
struct Exchange {
    std::size_t sent = 0;
    int sendError = 0;
    std::string reply;
    int readError = 0;  // 0: the reply ended in an orderly close
};

Exchange exchangeOnce(const std::filesystem::path& path, std::string_view request) {
    Exchange result;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        result.sendError = errno;
        return result;
    }
    // Bounded, so that a server that neither reads nor closes fails the test instead of hanging it.
    timeval bound{20, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    while (result.sent < request.size()) {
        const auto sent = ::send(fd.get(), request.data() + result.sent, request.size() - result.sent, MSG_NOSIGNAL);
        if (sent <= 0) {
            result.sendError = errno;
            break;
        }
        result.sent += static_cast<std::size_t>(sent);
    }
    ::shutdown(fd.get(), SHUT_WR);
    char chunk[4096];
    for (;;) {
        const auto got = ::read(fd.get(), chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            result.readError = errno;
            break;
        }
        result.reply.append(chunk, static_cast<std::size_t>(got));
    }
    return result;
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

class SocketServer : public ::testing::Test {
protected:
    using Adjust = std::function<void(IPCManager::Options&, IPCManager::Environment&)>;

    std::unique_ptr<IPCManager> makeServer(std::chrono::milliseconds readTimeout = std::chrono::milliseconds(300)) {
        return makeServer(
            [&](IPCManager::Options& options, IPCManager::Environment&) { options.readTimeout = readTimeout; });
    }

    std::unique_ptr<IPCManager> makeServer(const Adjust& adjust) {
        IPCManager::Options options;
        options.socketPath = socketPath;
        options.readTimeout = std::chrono::milliseconds(300);
        options.writeTimeout = std::chrono::milliseconds(2000);
        options.setupRetryInterval = std::chrono::milliseconds(10);
        options.socketGroup = "quillmar-test-group-that-does-not-exist";
        IPCManager::Environment environment;
        environment.console = &captured.log();
        environment.requestQueue = &queue;
        adjust(options, environment);
        auto server = std::make_unique<IPCManager>(options, environment);
        server->commands().add("get_status", [this](const IPCCommandContext& context) {
            EXPECT_TRUE(queue.isCurrent());
            EXPECT_EQ(context.caller.uid, ::geteuid()) << "identity from the kernel";
            EXPECT_EQ(context.caller.pid, ::getpid());
            served.fetch_add(1);
            return jsonResponse({{"status", "ok"}, {"fan0", 1200}});
        });
        return server;
    }

    // A server whose every signature check names the app, and a command that tells whether its
    // caller held the app's rights. It waits for a request's rest as the daemon does (a test's
    // second writer is a process forked in between, which a loaded machine may start late).
    std::unique_ptr<IPCManager> makeAppRightsServer() {
        auto server = makeServer([](IPCManager::Options& options, IPCManager::Environment& environment) {
            options.readTimeout = IPCManager::Options{}.readTimeout;
            environment.identifyPeer = [](const platform::PeerIdentity&) {
                return AuthorizedQuillmarRuntimePeer::production;
            };
        });
        server->commands().add("get_user_settings_state", [](const IPCCommandContext& context) {
            return jsonResponse({{"status", "ok"}, {"app", context.caller.peer.has_value()}});
        });
        return server;
    }

    testing::TempDir folder;
    std::filesystem::path socketPath = folder / "tmp/quillmar_daemon.sock";
    platform::CapturedLog captured;
    platform::SerialQueue queue{"test.requests"};
    std::atomic<int> served{0};
};

TEST_F(SocketServer, ReplacesWhateverStandsAtThePathWithoutFollowingIt) {
    const auto victim = folder.write("victim.txt", "keep me");
    std::filesystem::create_directories(socketPath.parent_path());
    std::filesystem::create_symlink(victim, socketPath);
    ::chmod(victim.c_str(), 0644);

    auto server = makeServer();
    ASSERT_TRUE(server->start());
    struct stat info {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_gid, ::getegid()) << "the daemon's group when the socket group does not exist";
    EXPECT_EQ(folder.read("victim.txt"), "keep me");
    struct stat victimInfo {};
    ASSERT_EQ(::stat(victim.c_str(), &victimInfo), 0);
    EXPECT_EQ(victimInfo.st_mode & 07777, 0644u);
    EXPECT_TRUE(captured.contains("IPCManager: Listening on " + socketPath.string()));
    EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})"), kStatusReply);
}

TEST_F(SocketServer, ABindThatFailsIsLoggedAndRetried) {
    // A plain file where the socket's folder should be: nothing can be bound there.
    folder.write("tmp", "in the way");
    auto server = makeServer();
    EXPECT_FALSE(server->start());
    EXPECT_TRUE(captured.contains("IPCManager: Failed to bind socket to " + socketPath.string()));

    std::filesystem::remove(folder / "tmp");
    ASSERT_TRUE(server->waitUntilListening(std::chrono::seconds(20)));
    EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})"), kStatusReply);
}

TEST_F(SocketServer, FramingCases) {
    auto server = makeServer();
    ASSERT_TRUE(server->start());

    EXPECT_EQ(roundTrip(socketPath, "  \n{\"cmd\":\"get_status\"}\n "), kStatusReply) << "trimmed";
    EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})", false), kStatusReply)
        << "a client that writes and waits without closing its side";
    EXPECT_EQ(roundTrip(socketPath, ""), "") << "closed without a word: no reply";
    EXPECT_EQ(roundTrip(socketPath, "{\"cmd\":\"get_\xff\"}"), "") << "not UTF-8: no reply";
    EXPECT_EQ(roundTrip(socketPath, R"([1,2])"), kInvalid);
    EXPECT_EQ(roundTrip(socketPath, R"({"cmd":5})"), kInvalid);
    EXPECT_EQ(json::parse(roundTrip(socketPath, R"({"cmd":"nope"})"))["code"], "ERR_RUNTIME_CALLER_UNAUTHORIZED")
        << "an unsigned caller's unknown command takes the mutation path";

    std::string exact = R"({"cmd":"get_status","pad":")";
    exact += std::string(IPCManager::kMaximumRequestBytes - exact.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), IPCManager::kMaximumRequestBytes);
    EXPECT_EQ(roundTrip(socketPath, exact), kStatusReply) << "exactly the cap is read whole";

    std::string over = R"({"cmd":"get_status","pad":")" + std::string(9000, 'x') + "\"}";
    EXPECT_EQ(json::parse(roundTrip(socketPath, over))["code"], "ERR_REQUEST_TOO_LARGE");

    // Half a request and then silence: answered once the read time-out ends it.
    Client stalled(socketPath);
    stalled.send(R"({"cmd":"get_st)");
    EXPECT_EQ(stalled.reply(), kInvalid);
    Client silent(socketPath);
    EXPECT_EQ(json::parse(silent.reply(), nullptr, false).value("code", ""), "ERR_DAEMON_BUSY")
        << "told busy at the time-out: a client that writes late still reads why it was closed";

    EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})"), kStatusReply);
}

TEST_F(SocketServer, IdleClientsDoNotHoldUpOthers) {
    auto server = makeServer(std::chrono::seconds(60));
    ASSERT_TRUE(server->start());
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<Client>(socketPath));
        if (i % 2) idle.back()->send("{\"cmd\":");
    }
    // Far more idle connections than workers, none finished: all others are still served.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})"), kStatusReply);
    idle.clear();
}

// A long command (a package check) must not hold the request queue: while it runs, other
// requests are still answered there.
TEST_F(SocketServer, OffQueueCommandsLeaveTheRequestQueueFree) {
    auto server = makeServer();
    std::atomic<bool> slowStarted{false};
    server->commands().addOffQueue("get_diagnostic_events", [&](const IPCCommandContext& context) {
        slowStarted = true;
        EXPECT_FALSE(queue.isCurrent());
        EXPECT_EQ(context.request.value("cmd", ""), "get_diagnostic_events");
        eventually([&] { return served.load() > 0; }, std::chrono::seconds(10));
        return jsonResponse({{"status", "ok"}, {"served_meanwhile", served.load() > 0}});
    });
    ASSERT_TRUE(server->start());
    std::string slowReply;
    std::thread slow([&] { slowReply = roundTrip(socketPath, R"({"cmd":"get_diagnostic_events"})"); });
    ASSERT_TRUE(eventually([&] { return slowStarted.load(); })) << (slow.join(), slowReply);
    EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})"), kStatusReply);
    slow.join();
    EXPECT_EQ(slowReply, R"({"served_meanwhile":true,"status":"ok"})");
}

// Many clients at once, well-formed requests among malformed, cut, oversized and stalled
// ones: every well-formed request is answered and the server keeps serving.
TEST_F(SocketServer, ThousandConnectionsFromSixtyFourClients) {
    auto server = makeServer(std::chrono::milliseconds(200));
    ASSERT_TRUE(server->start());
    constexpr int kClients = 64;
    constexpr int kConnections = 1000;
    std::atomic<int> next{0};
    std::atomic<int> wellFormed{0};
    std::atomic<int> failures{0};
    const std::string oversized = R"({"cmd":"get_status","pad":")" + std::string(12000, 'y') + "\"}";

    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            for (int n = next.fetch_add(1); n < kConnections; n = next.fetch_add(1)) {
                std::string reply;
                std::string expected;
                if (n % 29 == 3) {
                    Client stalled(socketPath);
                    stalled.send(R"({"cmd")");
                    reply = stalled.reply();
                    expected = kInvalid;
                } else if (n % 13 == 5) {
                    reply = roundTrip(socketPath, oversized);
                    expected = "ERR_REQUEST_TOO_LARGE";
                    if (reply.find(expected) != std::string::npos) reply = expected;
                } else if (n % 7 == 2) {
                    reply = roundTrip(socketPath, R"({"cmd":"get_status",)");
                    expected = kInvalid;
                } else if (n % 5 == 1) {
                    reply = roundTrip(socketPath, "\x01garbage");
                    expected = kInvalid;
                } else {
                    reply = roundTrip(socketPath, R"({"cmd":"get_status"})", n % 2 == 0);
                    expected = kStatusReply;
                    wellFormed.fetch_add(1);
                }
                if (reply != expected) {
                    failures.fetch_add(1);
                    ADD_FAILURE() << "connection " << n << ": " << reply.substr(0, 200);
                }
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(served.load(), wellFormed.load());
    EXPECT_GT(wellFormed.load(), 500);
    EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})"), kStatusReply);
    EXPECT_FALSE(captured.contains("get_status")) << "request contents never reach the console";
}

// A NUL byte ends nothing: bytes after it were once read past unseen, so that the request
// below was answered as "get_status".
TEST_F(SocketServer, ARequestHoldingANulIsRefused) {
    auto server = makeServer();
    ASSERT_TRUE(server->start());
    using namespace std::string_literals;
    for (const auto& request :
         {R"({"cmd":"get_status"})"s + '\0' + R"({"cmd":"set_fan_mode"})",
          R"({"cmd":"get_status","note":"a)"s + '\0' + R"(b"})", '\0' + R"({"cmd":"get_status"})"s}) {
        EXPECT_EQ(roundTrip(socketPath, request), kInvalid) << json(request).dump();
    }
    EXPECT_EQ(served.load(), 0);
}

// The client sends far more than the limit and only then reads: it must find the whole error
// reply and an orderly end, not a refused send or a reset.
TEST_F(SocketServer, AnOverSizeRequestsReplyIsReadInFull) {
    auto server = makeServer(std::chrono::milliseconds(5000));
    ASSERT_TRUE(server->start());
    for (const std::size_t size : {9000u, 64u * 1024, 1024u * 1024}) {
        const std::string request = R"({"cmd":"get_status","pad":")" + std::string(size, 'x') + "\"}";
        const auto result = exchangeOnce(socketPath, request);
        EXPECT_EQ(result.sent, request.size()) << size << ": " << std::strerror(result.sendError);
        EXPECT_EQ(result.readError, 0) << size << ": " << std::strerror(result.readError);
        const auto reply = json::parse(result.reply, nullptr, false);
        EXPECT_EQ(reply.is_object() ? reply.value("code", "") : "", "ERR_REQUEST_TOO_LARGE") << result.reply;
    }
    EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})"), kStatusReply);
}

// A folder planted at the path kept the channel down for good: it cannot be unlinked, and it
// is someone's, so it is moved aside with everything in it.
TEST_F(SocketServer, AFolderAtTheSocketPathIsMovedAsideAndTheSocketComesUp) {
    folder.write("tmp/quillmar_daemon.sock/their-file", "keep me");
    auto server = makeServer();
    ASSERT_TRUE(server->start());
    struct stat info {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    std::vector<std::filesystem::path> moved;
    for (const auto& entry : std::filesystem::directory_iterator(socketPath.parent_path())) {
        if (entry.path() != socketPath) moved.push_back(entry.path());
    }
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].filename().string().rfind("quillmar_daemon.sock.moved-aside-", 0), 0u) << moved[0];
    EXPECT_EQ(folder.read(std::filesystem::relative(moved[0] / "their-file", folder.path())), "keep me");
    EXPECT_TRUE(captured.contains("IPCManager: Moved aside the folder at " + socketPath.string()));
    EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})"), kStatusReply);
}

// An idle connection costs its socket and nothing else: no executable or process handle is
// held for it while it says nothing.
TEST_F(SocketServer, AnIdleConnectionCostsOnlyItsSocket) {
    auto server = makeServer([](IPCManager::Options& options, IPCManager::Environment&) {
        options.firstByteTimeout = std::chrono::seconds(60);
        options.readTimeout = std::chrono::seconds(60);
    });
    ASSERT_TRUE(server->start());
    const std::size_t before = openDescriptors();
    constexpr std::size_t kIdle = 50;
    std::vector<std::unique_ptr<Client>> idle;
    for (std::size_t i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<Client>(socketPath));
    ASSERT_TRUE(eventually([&] { return server->connectionsInUse() == kIdle; })) << server->connectionsInUse();
    // Ours and the server's end of each connection.
    EXPECT_EQ(openDescriptors() - before, 2 * kIdle);
}

TEST_F(SocketServer, AUserBeyondItsShareOfConnectionsIsToldTheDaemonIsBusy) {
    auto server = makeServer([](IPCManager::Options& options, IPCManager::Environment&) {
        options.firstByteTimeout = std::chrono::seconds(60);
        options.readTimeout = std::chrono::seconds(60);
        options.maximumConnectionsPerUser = 3;
    });
    ASSERT_TRUE(server->start());
    ASSERT_EQ(server->connectionLimits().perUser, 3u);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Client>(socketPath));
    ASSERT_TRUE(eventually([&] { return server->connectionsInUse() == 3; }));
    const auto refused = nlohmann::json::parse(roundTrip(socketPath, R"({"cmd":"get_status"})"), nullptr, false);
    EXPECT_EQ(refused.value("code", ""), "ERR_DAEMON_BUSY") << refused << ": a crash would say nothing";
    EXPECT_TRUE(captured.contains("Refusing connections of uid " + std::to_string(::geteuid())));
    idle.pop_back();
    ASSERT_TRUE(eventually([&] { return server->connectionsInUse() == 2; }));
    EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})"), kStatusReply);
}

// Other processes of the app's user (hostile, or only busy) hold the user's whole share: the
// app's lease heartbeat still gets through, on one reserved connection per verified process.
// Only the signature check names the app; the way serves the heartbeat and nothing else.
TEST_F(SocketServer, TheAppsHeartbeatHasAWayThroughItsUsersFullShare) {
    std::atomic<bool> signedApp{false};
    auto server = makeServer([&](IPCManager::Options& options, IPCManager::Environment& environment) {
        options.firstByteTimeout = std::chrono::seconds(60);
        options.readTimeout = std::chrono::seconds(60);
        options.maximumConnectionsPerUser = 3;
        environment.identifyPeer = [&](const platform::PeerIdentity&) -> std::optional<AuthorizedQuillmarRuntimePeer> {
            if (signedApp.load()) return AuthorizedQuillmarRuntimePeer::production;
            return std::nullopt;
        };
        environment.allowsMutation = [](auto&&...) { return true; };
    });
    server->commands().add("app_heartbeat", [](const IPCCommandContext& context) {
        return jsonResponse({{"status", context.caller.peer ? "ok" : "not the app"}});
    });
    ASSERT_TRUE(server->start());
    std::string why;
    const auto connector = platform::SocketConnector::start(socketPath, &why);
    ASSERT_TRUE(connector) << why;
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Client>(socketPath));
    ASSERT_TRUE(eventually([&] { return server->connectionsInUse() == 3; }));
    const auto code = [&](std::string_view request) {
        return nlohmann::json::parse(throughConnector(*connector, request), nullptr, false).value("code", "");
    };
    const std::string heartbeat = R"({"cmd":"app_heartbeat"})";

    EXPECT_EQ(code(heartbeat), "ERR_DAEMON_BUSY") << "a process that only says it is the app";
    signedApp = true;
    EXPECT_EQ(throughConnector(*connector, heartbeat), R"({"status":"ok"})");
    EXPECT_EQ(code(heartbeat), "") << "still the app's rights";
    EXPECT_EQ(nlohmann::json::parse(roundTrip(socketPath, heartbeat), nullptr, false).value("code", ""),
              "ERR_DAEMON_BUSY")
        << "the way is kept for the app's connector";
    EXPECT_EQ(code(R"({"cmd":"get_status"})"), "ERR_DAEMON_BUSY") << "the way is the heartbeat's alone";
    EXPECT_EQ(served.load(), 0);

    // While the connector holds its reserved connection, a second one is refused.
    auto holding = connector->connect(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(holding.socket);
    ASSERT_TRUE(eventually([&] { return server->connectionsInUse() == 4; }));
    EXPECT_EQ(code(heartbeat), "ERR_DAEMON_BUSY");
    holding.socket.reset();
    ASSERT_TRUE(eventually([&] { return server->connectionsInUse() == 3; }));
    EXPECT_EQ(throughConnector(*connector, heartbeat), R"({"status":"ok"})");
}

// Under a hostile mix (clients of the same user that hold their share silent, that send half
// a request, that close at once) every whole request a client writes is answered, or refused with
// "busy", and the reply always reaches it: never a close without a word, never a reset that loses
// the reply. Refused connections, the oldest silent one giving way and the first-byte time-out
// all close a connection whose client may be writing at that very moment.
TEST_F(SocketServer, UnderAHostileMixEveryRequestIsAnsweredOrToldBusy) {
    auto server = makeServer([](IPCManager::Options& options, IPCManager::Environment&) {
        options.firstByteTimeout = std::chrono::milliseconds(50);
        options.readTimeout = std::chrono::milliseconds(300);
        options.maximumConnectionsPerUser = 6;
    });
    ASSERT_TRUE(server->start());
    std::atomic<bool> stop{false};
    std::vector<std::thread> hostile;
    for (int i = 0; i < 6; ++i) {
        hostile.emplace_back([&, i] {
            // Bounded: the writers below end the test long before.
            for (int round = 0; round < 100'000 && !stop.load(); ++round) {
                Client client(socketPath);
                if (i % 3 == 1) client.send(R"({"cmd":)");
                if (i % 3 == 2) continue;  // connects and closes at once
                client.reply();
            }
        });
    }
    std::atomic<int> answered{0};
    std::atomic<int> busy{0};
    std::atomic<int> lost{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 12; ++i) {
        writers.emplace_back([&] {
            for (int n = 0; n < 400; ++n) {
                const Exchange exchange = exchangeOnce(socketPath, R"({"cmd":"get_status"})");
                if (exchange.readError == 0 && exchange.reply == kStatusReply) {
                    answered.fetch_add(1);
                } else if (exchange.readError == 0 && exchange.reply.find("ERR_DAEMON_BUSY") != std::string::npos) {
                    busy.fetch_add(1);
                } else if (lost.fetch_add(1) < 5) {
                    ADD_FAILURE() << "no reply: read error " << std::strerror(exchange.readError) << ", send error "
                                  << std::strerror(exchange.sendError) << ", reply \"" << exchange.reply << "\"";
                }
            }
        });
    }
    for (auto& writer : writers) writer.join();
    stop = true;
    for (auto& thread : hostile) thread.join();
    EXPECT_EQ(lost.load(), 0) << answered.load() << " answered, " << busy.load() << " told busy";
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(served.load(), answered.load());
}

// With every place taken, a newcomer gets the place of the oldest connection that has not
// said a word, instead of waiting behind connections that may never speak.
TEST_F(SocketServer, AtTheLimitTheOldestSilentConnectionGivesWay) {
    if (::geteuid() != 0) GTEST_SKIP() << "connections of other users need root";
    auto server = makeServer([](IPCManager::Options& options, IPCManager::Environment&) {
        options.firstByteTimeout = std::chrono::seconds(60);
        options.readTimeout = std::chrono::seconds(60);
        options.maximumOpenConnections = 4;
    });
    ASSERT_TRUE(server->start());
    ASSERT_EQ(server->connectionLimits().total, 4u);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(socketPath.parent_path().c_str(), 0755);
    // Two users of nobody's ids hold two silent connections each; they keep the socket's group.
    std::vector<pid_t> holders;
    for (uid_t user : {61501u, 61502u}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(::getegid(), ::getegid(), ::getegid()) != 0 ||
                ::setresuid(user, user, user) != 0) {
                ::_exit(3);
            }
            Client first(socketPath);
            Client second(socketPath);
            if (!first.connected() || !second.connected()) ::_exit(4);
            ::pause();
            ::_exit(0);
        }
        holders.push_back(child);
    }
    const bool full = eventually([&] { return server->connectionsInUse() == 4; });
    EXPECT_TRUE(full) << server->connectionsInUse();
    if (full) {
        EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})"), kStatusReply);
        EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})"), kStatusReply);
    }
    for (pid_t child : holders) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// A signed app that another process traces could have its code changed under it: it keeps
// its signature, but not its rights.
TEST_F(SocketServer, ATracedClientHoldsNoAppRights) {
    auto server = makeAppRightsServer();
    ASSERT_TRUE(server->start());

    // A child that asks once told to, and hands back the reply.
    const auto ask = [&](bool traced) -> std::string {
        int go[2], result[2];
        if (::pipe(go) != 0 || ::pipe(result) != 0) return "<no pipe>";
        const pid_t child = ::fork();
        if (child == 0) {
            char byte;
            if (::read(go[0], &byte, 1) != 1) ::_exit(1);
            // As the app does: its connector makes the connection, the app writes on it.
            const auto connector = platform::SocketConnector::start(socketPath, nullptr);
            if (!connector) ::_exit(1);
            const std::string reply = throughConnector(*connector, R"({"cmd":"get_user_settings_state"})");
            [[maybe_unused]] auto written = ::write(result[1], reply.data(), reply.size());
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(result[1]);
        std::string reply;
        if (traced && ::ptrace(PTRACE_SEIZE, child, nullptr, nullptr) != 0) reply = "<not traceable>";
        [[maybe_unused]] auto written = ::write(go[1], "!", 1);
        ::close(go[1]);
        char chunk[256];
        for (ssize_t got; (got = ::read(result[0], chunk, sizeof chunk)) > 0;) reply.append(chunk, got);
        ::close(result[0]);
        ::waitpid(child, nullptr, 0);
        return reply;
    };

    EXPECT_EQ(ask(false), R"({"app":true,"status":"ok"})");
    const auto traced = ask(true);
    if (traced.starts_with("<not traceable>")) GTEST_SKIP() << "this machine does not let a process trace its child";
    EXPECT_EQ(traced, R"({"app":false,"status":"ok"})");
}

// The apps write their requests on connections their connector made. The rights go to that
// writer, the connector's parent, for each request: not to a process that connected itself,
// not to one the connection was handed to, not to a request another process wrote a part of.
TEST_F(SocketServer, AppRightsGoToTheConnectorsParentAlone) {
    auto server = makeAppRightsServer();
    ASSERT_TRUE(server->start());
    std::string why;
    const auto connector = platform::SocketConnector::start(socketPath, &why);
    ASSERT_TRUE(connector) << why;
    const std::string request = R"({"cmd":"get_user_settings_state"})";
    const std::string app = R"({"app":true,"status":"ok"})";
    const std::string notApp = R"({"app":false,"status":"ok"})";

    EXPECT_EQ(throughConnector(*connector, request), app);
    EXPECT_EQ(roundTrip(socketPath, request), notApp) << "connected itself";
    EXPECT_EQ(throughConnector(*connector, request, Writer::child), notApp) << "handed on";
    EXPECT_EQ(throughConnector(*connector, request, Writer::programThenChild), notApp) << "two writers";
    EXPECT_EQ(throughConnector(*connector, request), app) << "and the app again";
}

// A command that waits on the hardware (or on a settings file written to a disk that stalls)
// runs on its lane; its caller hears from it by the reply deadline whatever the hardware or the
// disk does, and the request queue stays free.
TEST_F(SocketServer, LaneCommandsAnswerByTheirDeadline) {
    struct Case {
        IPCCommandLane lane;
        platform::DispatchQueue* IPCManager::Environment::*queue;
        const char* command;
        // What the caller is told it waited for: a stalled disk is not a hardware fault.
        const char* waitedFor;
    };
    for (const auto& c :
         {Case{IPCCommandLane::hardware, &IPCManager::Environment::hardwareLane, "set_fan_mode", "hardware"},
          Case{IPCCommandLane::settingsWrite, &IPCManager::Environment::settingsWriteLane, "set_charge_limit",
               "written"}}) {
        SCOPED_TRACE(c.command);
        platform::ManualClock clock;
        platform::ManualQueue deadlines("test.reply-deadlines", clock);
        platform::ManualQueue laneQueue("test.lane", clock);
        auto server = makeServer([&](IPCManager::Options&, IPCManager::Environment& environment) {
            environment.replyDeadlines = &deadlines;
            environment.*c.queue = &laneQueue;
            environment.identifyPeer = [](const platform::PeerIdentity&) {
                return AuthorizedQuillmarRuntimePeer::production;
            };
            environment.allowsMutation = [](auto, const IPCCaller&, auto) { return true; };
            environment.hardwareCapabilities = [] { return BackendHardwareCapabilities{true, true, false}; };
        });
        std::atomic<int> ran{0};
        std::atomic<bool> release{false};
        const auto letGo = [&] {
            release = true;
            release.notify_all();
        };
        server->commands().add(
            c.command,
            [&](const IPCCommandContext&) {
                EXPECT_FALSE(queue.isCurrent());
                EXPECT_TRUE(laneQueue.isCurrent());
                ran.fetch_add(1);
                release.wait(false);
                return jsonResponse({{"status", "ok"}});
            },
            c.lane);
        ASSERT_TRUE(server->start());
        std::string why;
        const auto connector = platform::SocketConnector::start(socketPath, &why);
        ASSERT_TRUE(connector) << why;
        const std::string request = json{{"cmd", c.command}, {"limit", 80}}.dump();
        const auto send = [&](std::string& reply) {
            return std::thread([&] { reply = throughConnector(*connector, request); });
        };
        const auto codeOf = [](const std::string& reply) {
            const auto parsed = json::parse(reply, nullptr, false);
            return parsed.is_object() ? parsed.value("code", parsed.value("status", "")) : reply;
        };
        const auto says = [&](const std::string& reply) {
            const auto parsed = json::parse(reply, nullptr, false);
            return parsed.is_object() && parsed.value("message", "").find(c.waitedFor) != std::string::npos;
        };

        // Never started by its deadline (the lane was busy): not carried out, and said so.
        std::string first;
        auto firstClient = send(first);
        ASSERT_TRUE(eventually([&] { return laneQueue.pendingCount() == 1; }));
        deadlines.advance(std::chrono::milliseconds(4000));
        firstClient.join();
        EXPECT_EQ(codeOf(first), "ERR_HARDWARE_BUSY");
        EXPECT_TRUE(says(first)) << first;
        letGo();
        laneQueue.runUntilIdle();
        EXPECT_EQ(ran.load(), 0) << "a command its caller was told about is not run later";

        // Started, and still waiting at its deadline.
        release = false;
        std::string second;
        auto secondClient = send(second);
        ASSERT_TRUE(eventually([&] { return laneQueue.pendingCount() == 1; }));
        std::thread lane([&] { laneQueue.runUntilIdle(); });
        ASSERT_TRUE(eventually([&] { return ran.load() == 1; }));
        EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})"), kStatusReply) << "the request queue is free";
        deadlines.advance(std::chrono::milliseconds(4000));
        secondClient.join();
        EXPECT_EQ(codeOf(second), "ERR_HARDWARE_TIMEOUT");
        EXPECT_TRUE(says(second)) << second;
        letGo();
        lane.join();
        EXPECT_TRUE(
            captured.contains(std::string(c.command) + " finished after its caller had been told it timed out"));

        // Done in time: its own reply.
        std::string third;
        auto thirdClient = send(third);
        ASSERT_TRUE(eventually([&] { return laneQueue.pendingCount() == 1; }));
        laneQueue.runUntilIdle();
        thirdClient.join();
        EXPECT_EQ(third, R"({"status":"ok"})");
        deadlines.advance(std::chrono::milliseconds(4000));
        server->stop();
    }
}

// The rest of a command whose first part is in force (a stored setting, a policy switched off)
// runs on the runtime-control lane; at its deadline the caller hears that it is still being
// carried out, even when it has not started, and it is carried out all the same.
TEST_F(SocketServer, TheRestOfAContinuedCommandIsNeverDropped) {
    platform::ManualClock clock;
    platform::ManualQueue deadlines("test.reply-deadlines", clock);
    platform::ManualQueue runtimeControl("test.runtime-control", clock);
    auto server = makeServer([&](IPCManager::Options&, IPCManager::Environment& environment) {
        environment.replyDeadlines = &deadlines;
        environment.runtimeControlQueue = &runtimeControl;
    });
    std::atomic<int> stored{0};
    std::atomic<int> applied{0};
    server->commands().add("get_power_policy_state", [&](const IPCCommandContext&) {
        EXPECT_TRUE(queue.isCurrent());
        stored.fetch_add(1);
        return IPCReply::continueOn(IPCCommandLane::runtimeControl, [&] {
            EXPECT_TRUE(runtimeControl.isCurrent());
            applied.fetch_add(1);
            return std::string(R"({"status":"ok"})");
        });
    });
    ASSERT_TRUE(server->start());
    const auto codeOf = [](const std::string& reply) {
        const auto parsed = json::parse(reply, nullptr, false);
        return parsed.is_object() ? parsed.value("code", parsed.value("status", "")) : reply;
    };

    std::string late;
    std::thread lateClient([&] { late = roundTrip(socketPath, R"({"cmd":"get_power_policy_state"})"); });
    ASSERT_TRUE(eventually([&] { return runtimeControl.pendingCount() == 1; }));
    EXPECT_EQ(stored.load(), 1) << "the first part ran on the request queue at once";
    EXPECT_EQ(roundTrip(socketPath, R"({"cmd":"get_status"})"), kStatusReply) << "the request queue is free";
    deadlines.advance(std::chrono::milliseconds(4000));
    lateClient.join();
    EXPECT_EQ(codeOf(late), "ERR_HARDWARE_TIMEOUT") << "still being carried out, not dropped";
    runtimeControl.runUntilIdle();
    EXPECT_EQ(applied.load(), 1);

    std::string inTime;
    std::thread client([&] { inTime = roundTrip(socketPath, R"({"cmd":"get_power_policy_state"})"); });
    ASSERT_TRUE(eventually([&] { return runtimeControl.pendingCount() == 1; }));
    runtimeControl.runUntilIdle();
    client.join();
    EXPECT_EQ(inTime, R"({"status":"ok"})");
    EXPECT_EQ(applied.load(), 2);
}

}  // namespace
}  // namespace quillmar::service
