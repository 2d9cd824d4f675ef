#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/security/UniqueFd.h"
#include "shared/DaemonLink/DaemonSocketExchange.h"
#include "tests/Quillmar/ControlCore/FakeDaemonServer.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using shared::DaemonSocketExchange;
using Status = DaemonSocketExchange::Status;
using namespace std::chrono_literals;

class DaemonSocketExchangeTest : public ::testing::Test {
protected:
    DaemonSocketExchange::Endpoint endpoint(std::vector<uid_t> listenerUids) const {
        return {socket, std::move(listenerUids), 64 * 1024};
    }

    TempDir folder;
    std::filesystem::path socket = folder / "quillmar_daemon.sock";
    FakeDaemonServer server{socket, [](const nlohmann::json&) {
                                return FakeDaemonServer::Response::json({{"status", "ok"}});
                            }};
};

// The demo client accepts a daemon of root or of its own user; every other client names one.
TEST_F(DaemonSocketExchangeTest, ListenerMayRunAsAnyOfTheDaemonsUsers) {
    const uid_t me = ::geteuid();
    const auto answered = DaemonSocketExchange::exchange(endpoint({me + 1, me}), R"({"cmd":"get_status"})", 10s);
    EXPECT_TRUE(answered.answered());
    EXPECT_EQ(answered.reply, R"({"status":"ok"})");
    EXPECT_EQ(answered.peerUid, me);
    ASSERT_TRUE(server.waitForRequests(1));

    const auto refused =
        DaemonSocketExchange::exchange(endpoint({me + 1, me + 2}), R"({"cmd":"reset_to_vanilla"})", 10s);
    EXPECT_EQ(refused.status, Status::peerRejected);
    EXPECT_FALSE(refused.answered());
    EXPECT_FALSE(refused.requestMayHaveArrived());
    EXPECT_NE(refused.detail.find("expected uid " + std::to_string(me + 1) + " or " + std::to_string(me + 2)),
              std::string::npos)
        << refused.detail;
    EXPECT_EQ(server.countOf("reset_to_vanilla"), 0u);
}

TEST_F(DaemonSocketExchangeTest, StalledReplyIsNotAnAnswer) {
    server.setHandler([](const nlohmann::json&) { return FakeDaemonServer::Response::stall(); });
    const auto stalled = DaemonSocketExchange::exchange(endpoint({::geteuid()}), R"({"cmd":"get_status"})", 50ms);
    EXPECT_EQ(stalled.status, Status::completed);
    EXPECT_TRUE(stalled.timedOut);
    EXPECT_FALSE(stalled.answered());
    EXPECT_TRUE(stalled.requestMayHaveArrived());
    server.releaseStalled();

    const auto absent =
        DaemonSocketExchange::exchange({folder / "absent.sock", {::geteuid()}, 1024}, R"({"cmd":"get_status"})", 1s);
    EXPECT_EQ(absent.status, Status::connectFailed);
    EXPECT_FALSE(absent.requestMayHaveArrived());
}

// Requests made together each get their own connection and reply; one the daemon holds ends
// at the deadline they share without holding back the others' replies.
TEST_F(DaemonSocketExchangeTest, RequestsMadeTogetherEachGetTheirOwnReply) {
    server.setHandler([](const nlohmann::json& request) {
        // A connection closed unwritten (a refused listener's) brings no request.
        const std::string command = request.is_object() ? request.value("cmd", "") : "";
        if (command == "get_stalled") return FakeDaemonServer::Response::stall();
        return FakeDaemonServer::Response::json({{"status", "ok"}, {"answering", command}});
    });
    const std::vector<std::string> requests{R"({"cmd":"get_status"})", R"({"cmd":"get_stalled"})",
                                            R"({"cmd":"get_hardware_profile"})"};
    // Long enough for any answer on a busy machine: the stalled request alone waits it out.
    const auto results = DaemonSocketExchange::exchangeAll(endpoint({::geteuid()}), requests, 2s);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].answered());
    EXPECT_EQ(results[0].reply, R"({"answering":"get_status","status":"ok"})");
    EXPECT_EQ(results[1].status, Status::completed);
    EXPECT_TRUE(results[1].timedOut);
    EXPECT_TRUE(results[1].requestMayHaveArrived());
    EXPECT_TRUE(results[2].answered());
    EXPECT_EQ(results[2].reply, R"({"answering":"get_hardware_profile","status":"ok"})");
    server.releaseStalled();
    EXPECT_EQ(server.requests().size(), 3u);

    const auto absent = DaemonSocketExchange::exchangeAll({folder / "absent.sock", {::geteuid()}, 1024}, requests, 1s);
    ASSERT_EQ(absent.size(), 3u);
    for (const auto& result : absent) {
        EXPECT_EQ(result.status, Status::connectFailed);
        EXPECT_FALSE(result.requestMayHaveArrived());
    }
    const auto refused = DaemonSocketExchange::exchangeAll(endpoint({::geteuid() + 1}), requests, 1s);
    for (const auto& result : refused) EXPECT_EQ(result.status, Status::peerRejected);
    // Each refused connection still reaches the listener, closed unwritten: it shows as null,
    // whenever the server gets to it.
    ASSERT_TRUE(server.waitForRequests(6));
    const auto seen = server.requests();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const nlohmann::json& r) { return !r.is_null(); }), 3)
        << "nothing was sent to a listener of another user";
}

// A daemon over its share of connections answers "busy" and closes before reading: the request
// (here too large for the socket's buffer) cannot be written, and the answer still counts.
TEST_F(DaemonSocketExchangeTest, AnAnswerGivenBeforeTheRequestWasReadIsTheReply) {
    const auto path = folder / "busy.sock";
    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    const std::string busy = R"({"status":"error","code":"ERR_DAEMON_BUSY","message":"busy"})";
    std::thread daemon([&] {
        platform::UniqueFd client(::accept(listener.get(), nullptr, nullptr));
        ::send(client.get(), busy.data(), busy.size(), MSG_NOSIGNAL);
        ::shutdown(client.get(), SHUT_WR);
    });
    const std::string request = R"({"cmd":"get_status","pad":")" + std::string(4 * 1024 * 1024, 'x') + R"("})";
    const auto result = DaemonSocketExchange::exchange({path, {::geteuid()}, 64 * 1024}, request, 30s);
    daemon.join();
    EXPECT_TRUE(result.answered()) << result.detail;
    EXPECT_EQ(result.reply, busy);

    // A daemon that vanished without a word is still a failed write.
    std::thread silent([&] { platform::UniqueFd client(::accept(listener.get(), nullptr, nullptr)); });
    const auto lost = DaemonSocketExchange::exchange({path, {::geteuid()}, 64 * 1024}, request, 30s);
    silent.join();
    EXPECT_EQ(lost.status, Status::writeFailed);
    EXPECT_FALSE(lost.answered());
}

}  // namespace
}  // namespace quillmar::testing
