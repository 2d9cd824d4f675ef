#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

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

}  // namespace
}  // namespace quillmar::testing
