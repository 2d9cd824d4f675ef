// The dashboard against the app's real daemon client and a fake daemon on a socket: what it
// sends, and that a daemon stalling the dashboard's reads still gets the lease heartbeat.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/AppNotificationCenter.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/Dashboard/DaemonClientDashboardReader.h"
#include "Quillmar/Dashboard/DashboardPageLayout.h"
#include "platform/core/SerialQueue.h"
#include "tests/Quillmar/ControlCore/FakeDaemonServer.h"
#include "tests/Quillmar/ControlCore/SerialLaneDaemonClient.h"
#include "tests/Quillmar/Dashboard/DashboardTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using dashboard::DashboardPageModel;
using namespace std::chrono_literals;
using Response = FakeDaemonServer::Response;

class DashboardDaemonLaneTest : public DashboardFixture {
protected:
    void SetUp() override {
        DashboardFixture::SetUp();
        server = std::make_unique<FakeDaemonServer>(socketPath(), [this](const json& request) {
            const std::string command = request.value("cmd", "");
            if (command == stalledCommand) return Response::stall();
            if (auto scripted = replies.find(command); scripted != replies.end())
                return Response::json(scripted->second);
            if (command == "app_heartbeat") return Response::json({{"status", "ok"}, {"lease_seconds", 15}});
            if (command == "get_status") return Response::json({{"status", "ok"}, {"cpu_temp", 50.0}, {"fan0", 1500}});
            return Response::json({{"status", "ok"}});
        });
        controlcore::DaemonClient::Configuration configuration;
        configuration.socketPath = socketPath();
        configuration.updateStatusPath = dir / "status.json";
        configuration.daemonUid = ::getuid();
        // Long enough that a heartbeat answered meanwhile proves the lanes apart.
        configuration.timeoutOverride = [](std::string_view command) {
            return command == "app_heartbeat" ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(60'000);
        };
        client = std::make_unique<SerialLaneDaemonClient>(configuration, mainQueue, notifications, console.console());
        reader = std::make_unique<dashboard::DaemonClientDashboardReader>(*client);
        realCollector = std::make_unique<dashboard::DashboardReadbackCollector>(sourcesAnsweredBy(*reader, 0s));
    }

    void TearDown() override {
        server->releaseStalled();
        page.reset();
        serial.reset();
        client.reset();
        server.reset();
    }

    std::filesystem::path socketPath() const { return dir / "tmp/quillmar_daemon.sock"; }

    DashboardPageModel& makePage() {
        serial = std::make_unique<platform::SerialQueue>("com.quillmar.test.dashboard-collection");
        page = std::make_unique<DashboardPageModel>(environmentWith(*serial, realCollector.get()),
                                                    DashboardPageModel::Navigate());
        return *page;
    }

    // Runs the main queue (where the client and the dashboard deliver) until `done`, within a
    // generous deadline.
    bool runMainUntil(const std::function<bool()>& done) {
        return eventually([&] {
            mainQueue.runUntilIdle();
            return done();
        });
    }

    TempDir dir;
    std::string stalledCommand;
    std::map<std::string, json> replies;  // set before the first request; read by the server's threads
    controlcore::AppNotificationCenter notifications;
    controlcore::CapturedConsole console;
    std::unique_ptr<FakeDaemonServer> server;
    std::unique_ptr<SerialLaneDaemonClient> client;
    std::unique_ptr<dashboard::DaemonClientDashboardReader> reader;
    std::unique_ptr<dashboard::DashboardReadbackCollector> realCollector;
    std::unique_ptr<platform::SerialQueue> serial;
    std::unique_ptr<DashboardPageModel> page;
};

const std::multiset<std::string> kRefreshQuestions{"get_status", "get_hardware_profile", "get_system_snapshot",
                                                   "get_power_policy_state", "get_evidence_events"};

// The refresh's five questions go out together; the newest fan decision, which needs the log
// just read, follows them.
TEST_F(DashboardDaemonLaneTest, OneRefreshAsksFiveReadOnlyQuestionsTogetherThenTheFanDecision) {
    auto& dashboard = makePage();
    dashboard.refreshDashboard(DashboardPageModel::RefreshMode::reported);
    ASSERT_TRUE(runMainUntil([&] { return !dashboard.isRefreshInFlight(); }));
    const auto commands = server->commands();
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(std::multiset<std::string>(commands.begin(), commands.end() - 1), kRefreshQuestions);
    const auto requests = server->requests();
    // The ticker's rows; then the newest fan decision, whether the fans follow the curve, which
    // this log's newest entries do not hold.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), json{{"cmd", "get_evidence_events"}, {"limit", 24}}), 1);
    EXPECT_EQ(requests.back(), (json{{"cmd", "get_evidence_events"}, {"limit", 1}, {"policy_prefix", "fan."}}));
    EXPECT_EQ(dashboard.state().daemonStatus, "connected");
    EXPECT_EQ(dashboard.state().fan0RPM, 1500);
}

// All five are asked before any is answered, so one wait serves them; without a status the
// daemon is out of reach and nothing more is asked.
TEST_F(DashboardDaemonLaneTest, TheRefreshsQuestionsAllGoOutBeforeAnyIsAnswered) {
    stalledCommand = "get_status";
    auto& dashboard = makePage();
    dashboard.refreshDashboard(DashboardPageModel::RefreshMode::reported);
    ASSERT_TRUE(server->waitForRequests(5)) << "every question asked while the status is unanswered";
    const auto together = server->commands();
    EXPECT_EQ(std::multiset<std::string>(together.begin(), together.end()), kRefreshQuestions);
    server->releaseStalled();  // closes without a reply
    ASSERT_TRUE(runMainUntil([&] { return !dashboard.isRefreshInFlight(); }));
    EXPECT_EQ(dashboard.state().daemonStatus, "disconnected");
    EXPECT_EQ(server->requests().size(), 5u);
}

// The daemon's state reply says "error" when the Mac refused the last charge write, and still
// carries the whole state: through the real client it reaches the battery card, which says the
// limit is not applied (dropping the reply left the card saying the stored limit was applied).
TEST_F(DashboardDaemonLaneTest, AStateReplyThatSaysTheMacRefusedReachesTheBatteryCard) {
    replies["get_power_policy_state"] = {{"status", "error"},
                                         {"schema_version", "quillmar_power_policy_state.v1"},
                                         {"message", "the battery helper stopped; retrying"},
                                         {"battery_present", true},
                                         {"battery_percent", 96},
                                         {"charge_limit_enabled", true},
                                         {"target_charge_limit", 80},
                                         {"charge_protector_enabled", false},
                                         {"last_charge_apply", {{"status", "error"}, {"summary", "helper stopped"}}}};
    replies["get_hardware_profile"] = {
        {"status", "ok"}, {"model_identifier", "Mac14,6"}, {"fan_count", 2}, {"has_battery", true}};
    auto& dashboard = makePage();
    dashboard.refreshDashboard(DashboardPageModel::RefreshMode::reported);
    ASSERT_TRUE(runMainUntil([&] { return !dashboard.isRefreshInFlight(); }));
    EXPECT_TRUE(batteryCare.chargeVerdict.value().refused());
    const auto card = dashboard::DashboardPageLayout(dashboard).primaryCards()[1];
    EXPECT_EQ(card.subtitle, "Charge setting not applied: the Mac did not take it");
    EXPECT_EQ(card.metrics[0].value, "Not applied");
}

TEST_F(DashboardDaemonLaneTest, AStalledReadDelaysTheDashboardButNotTheHeartbeat) {
    stalledCommand = "get_status";
    auto& dashboard = makePage();
    dashboard.startDashboardRefresh();
    ASSERT_TRUE(server->waitForCommand("get_status"));

    std::optional<controlcore::DaemonClient::OptionalReply> heartbeat;
    client->submitAppHeartbeat([&](const controlcore::DaemonClient::OptionalReply& reply) { heartbeat = reply; });
    ASSERT_TRUE(runMainUntil([&] { return heartbeat.has_value(); }));
    ASSERT_TRUE(*heartbeat);
    EXPECT_EQ((**heartbeat)["status"], "ok");
    // The dashboard's read is still waiting, and its timer added nothing behind it.
    for (int i = 0; i < 5; ++i) mainQueue.advance(DashboardPageModel::kRefreshInterval);
    EXPECT_TRUE(dashboard.isRefreshInFlight());
    EXPECT_EQ(server->countOf("get_status"), 1u);

    server->releaseStalled();  // closes without a reply
    ASSERT_TRUE(runMainUntil([&] { return !dashboard.isRefreshInFlight(); }));
    EXPECT_EQ(dashboard.state().daemonStatus, "disconnected");
    const auto commands = server->commands();
    const std::set<std::string> sent(commands.begin(), commands.end());
    EXPECT_EQ(sent, (std::set<std::string>{"get_status", "get_hardware_profile", "get_system_snapshot",
                                           "get_power_policy_state", "get_evidence_events", "app_heartbeat"}));
    dashboard.stopDashboardRefresh();
}

}  // namespace
}  // namespace quillmar::testing
