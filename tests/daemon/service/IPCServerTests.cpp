#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "daemon/service/IPCManager.h"
#include "daemon/service/IPCReplies.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/SerialQueue.h"
#include "platform/security/UniqueFd.h"
#include "tests/support/TempDir.h"

namespace quillmar::service {
namespace {

using nlohmann::json;
using platform::UniqueFd;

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
    std::string reply() {
        std::string text;
        char chunk[4096];
        for (;;) {
            pollfd readable{fd_.get(), POLLIN, 0};
            if (::poll(&readable, 1, 20'000) <= 0) return text + "<no close>";
            const auto got = ::read(fd_.get(), chunk, sizeof chunk);
            if (got <= 0) return text;
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }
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

class SocketServer : public ::testing::Test {
protected:
    std::unique_ptr<IPCManager> makeServer(std::chrono::milliseconds readTimeout = std::chrono::milliseconds(300)) {
        IPCManager::Options options;
        options.socketPath = socketPath;
        options.readTimeout = readTimeout;
        options.writeTimeout = std::chrono::milliseconds(2000);
        options.setupRetryInterval = std::chrono::milliseconds(10);
        options.socketGroup = "quillmar-test-group-that-does-not-exist";
        IPCManager::Environment environment;
        environment.console = &captured.log();
        environment.runtimeControlQueue = &queue;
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

    testing::TempDir folder;
    std::filesystem::path socketPath = folder / "tmp/quillmar_daemon.sock";
    platform::CapturedLog captured;
    platform::SerialQueue queue{"test.runtime-control"};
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
    EXPECT_EQ(silent.reply(), "") << "closed at the time-out without a reply";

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

// A long command (a package check) must not hold the runtime-control queue: while it runs,
// other requests are still answered there.
TEST_F(SocketServer, OffQueueCommandsLeaveTheRuntimeControlQueueFree) {
    auto server = makeServer();
    std::atomic<bool> slowStarted{false};
    server->commands().addOffQueue("get_diagnostic_events", [&](const IPCCommandContext& context) {
        slowStarted = true;
        EXPECT_FALSE(queue.isCurrent());
        EXPECT_EQ(context.request.value("cmd", ""), "get_diagnostic_events");
        for (int i = 0; i < 1000 && served.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return jsonResponse({{"status", "ok"}, {"served_meanwhile", served.load() > 0}});
    });
    ASSERT_TRUE(server->start());
    std::string slowReply;
    std::thread slow([&] { slowReply = roundTrip(socketPath, R"({"cmd":"get_diagnostic_events"})"); });
    for (int i = 0; i < 10000 && !slowStarted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(slowStarted) << (slow.join(), slowReply);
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

}  // namespace
}  // namespace quillmar::service
