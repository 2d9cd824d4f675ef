// The real quillmar-node against the real simulator while the simulated Mac is slow, hung or
// gone: the daemon keeps answering, stops within its stop time-out and says what it could not
// verify. Each case judges order, never speed: a reply that must come "at once" has to come
// while the hardware wait it would otherwise sit behind is still going on (the simulator still
// stopped, the fan unlock still waiting), which the test holds or reads from the daemon's log.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/launchd/LaunchJob.h"
#include "platform/simlink/HwsimClient.h"
#include "tests/daemon/node/NodeEndToEndSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace quillmar::node {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::Child;
using testing::eventually;

const Json kFanConfig = testing::manualFanCurve("Fault curve", 40);

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class HardwareFault : public testing::NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        // The simulated Mac is slowed or hung here: the app's requests are given longer.
        requestTimeout_ = 30s;
        if (!HasFailure()) startSimulator({"--key-style", "legacy"});
    }

    // One exchange of this process (the daemon's own user: reads and the reset are open to it);
    // an empty object when no reply came within 30 s.
    Json ask(const Json& command) const { return testing::exchange(socket(), command, 30s).value_or(Json::object()); }

    // The app's part: a lease and a fan curve, which the daemon then drives.
    void applyFanCurve() {
        ASSERT_EQ(request({{"cmd", "app_heartbeat"}}).value("status", ""), "ok");
        const auto config = request(kFanConfig);
        ASSERT_EQ(config.value("status", ""), "ok") << config.dump() << ask({{"cmd", "get_hardware_profile"}}).dump();
    }

    // Seats a user at the simulated Mac's console (root hands it to "nobody"), whose battery
    // tool the limiter runs through sudo. The sudo stand-in notes every run in "marks" and holds
    // it until "gate" exists, the way a slow or hung tool holds the limiter; the limiter's own
    // time-out ends each held run.
    void seatConsoleUserBehindAGate() {
        fs::create_directories(marks());
        std::ostringstream sudo;
        sudo << "#!/bin/sh\n# sudo -H -u USER COMMAND...\n[ \"$1\" = \"-H\" ] && shift\n"
                "[ \"$1\" = \"-u\" ] && shift 2\necho \"$*\" > '"
             << marks().string() << "/run.$$'\nwhile [ ! -e '" << gate().string()
             << "' ]; do sleep 0.02; done\nexec \"$@\"\n";
        ASSERT_EQ(testing::seatConsoleUser(root(), sudo.str()), "");
    }
    fs::path marks() const { return root() / "marks"; }
    fs::path gate() const { return root() / "gate"; }
    // Runs of the stand-in so far, and those that started the battery tool's maintainer.
    std::size_t gatedRuns(const std::string& containing = "") const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(marks(), error)) {
            if (containing.empty() || testing::readText(entry.path()).find(containing) != std::string::npos) ++count;
        }
        return count;
    }

    // The stop time-out the daemon's job gives it (its "ExitTimeOut").
    std::chrono::seconds stopTimeout() const {
        std::string error;
        const auto job = platform::LaunchJob::load(build_ / "launchd/com.quillmar.node.plist", &error);
        EXPECT_TRUE(job && job->exitTimeOut) << error;
        return std::chrono::seconds(job && job->exitTimeOut ? *job->exitTimeOut : 0);
    }
};

// SIGTERM while the simulated Mac does not answer: the daemon gives its final return to
// defaults until its deadline, then exits with the status that says the restore was not
// verified, before the service manager's stop time-out would kill it.
TEST_F(HardwareFault, SigtermWithTheSimulatorStoppedExitsInTimeSayingTheRestoreWasNotVerified) {
    startNode();
    applyFanCurve();
    const auto timeout = stopTimeout();
    ASSERT_GT(timeout.count(), 0);

    hwsim_->signal(SIGSTOP);
    node_->signal(SIGTERM);
    const auto status = node_->waitForExit(timeout);
    ASSERT_TRUE(status.has_value()) << "still running at the stop time-out: the service manager would kill it";
    EXPECT_EQ(*status, 70);
    EXPECT_NE(nodeLog().find("the return to macOS defaults was not verified within"), std::string::npos);
}

// With the simulated Mac stopped (SIGSTOP) for 20 s, every status read, heartbeat and return to
// defaults is answered while it is still stopped: nothing that answers the socket waits on it.
TEST_F(HardwareFault, WithTheSimulatorStoppedStatusHeartbeatsAndResetsAreAnsweredMeanwhile) {
    startNode();
    applyFanCurve();
    hwsim_->signal(SIGSTOP);
    const auto stoppedAt = std::chrono::steady_clock::now();
    int rounds = 0;
    while (std::chrono::steady_clock::now() - stoppedAt < 20s) {
        ++rounds;
        const auto status = ask({{"cmd", "get_status"}});
        EXPECT_EQ(status.value("status", ""), "ok") << "round " << rounds << ": " << status.dump();
        const auto heartbeat = request({{"cmd", "app_heartbeat"}});
        EXPECT_EQ(heartbeat.value("status", ""), "ok") << "round " << rounds << ": " << heartbeat.dump();
        // Answered either way: verified, or still being carried out while the Mac does not answer.
        const auto reset = request({{"cmd", "reset_to_vanilla"}});
        const auto code = reset.value("code", reset.value("status", ""));
        EXPECT_TRUE(code == "ok" || code == "ERR_HARDWARE_TIMEOUT" || code == "ERR_VANILLA_RESET_FAILED")
            << "round " << rounds << ": " << reset.dump();
        if (HasFailure()) break;
        std::this_thread::sleep_for(500ms);
    }
    std::cout << rounds << " rounds answered while the simulator was stopped\n";
    EXPECT_GE(rounds, 2);
    hwsim_->signal(SIGCONT);
}

// The fan-mode keys refuse writes, so the tick's fan unlock waits on the hardware (3 s, then
// up to 30 s of retries). Reads and heartbeats are answered while that unlock is still waiting,
// and a return to defaults makes it give way.
TEST_F(HardwareFault, WithTheFanModeKeysFailingReadsAreAnsweredWhileTheUnlockWaits) {
    ASSERT_TRUE(
        platform::hwsimRequest({{"cmd", "fail_key"}, {"key", "F0Md"}, {"access", "writes"}}, simulatorSocket()));
    startNode();
    applyFanCurve();
    const auto started = [&] { return occurrences(nodeLog(), "waiting 3s for thermalmonitord"); };
    const auto ended = [&] {
        const auto log = nodeLog();
        return occurrences(log, "[F0Md] write failed") + occurrences(log, "retries given up") +
               occurrences(log, "unlock given up");
    };
    ASSERT_TRUE(eventually([&] { return started() > ended(); }, 30s)) << "the tick's unlock did not begin to wait";
    const auto endedBefore = ended();

    const auto status = ask({{"cmd", "get_status"}});
    const auto policy = ask({{"cmd", "get_power_policy_state"}});
    const auto heartbeat = request({{"cmd", "app_heartbeat"}});
    EXPECT_EQ(ended(), endedBefore) << "the replies came only once the unlock had ended";
    EXPECT_EQ(status.value("status", ""), "ok") << status.dump();
    EXPECT_EQ(policy.value("status", ""), "ok") << policy.dump();
    EXPECT_TRUE(policy.value("fan_policy_enabled", false)) << policy.dump();
    EXPECT_EQ(heartbeat.value("status", ""), "ok") << heartbeat.dump();

    const auto reset = request({{"cmd", "reset_to_vanilla"}});
    EXPECT_EQ(reset.value("status", ""), "ok") << reset.dump();
    EXPECT_GT(occurrences(nodeLog(), "given up"), 0u) << "the unlock did not give way to the return";
    const auto after = simulator();
    ASSERT_TRUE(after);
    for (const auto& fan : (*after)["fans"]) EXPECT_FALSE(fan["manual"].get<bool>()) << after->dump();
}

// The simulated Mac gone: the profile keeps the fans and battery it had (and says the hardware
// is not reachable), and fan and battery commands answer that control is unavailable, not that
// this Mac has none.
TEST_F(HardwareFault, WithTheSimulatorGoneFanCommandsAnswerUnavailableAndTheProfileKeepsItsFans) {
    startNode();
    ASSERT_TRUE(eventually([&] {
        return ask({{"cmd", "get_hardware_profile"}}).value("supports_smc_fan_control", false);
    })) << ask({{"cmd", "get_hardware_profile"}}).dump();
    const auto known = ask({{"cmd", "get_hardware_profile"}});
    ASSERT_GT(known.value("fan_count", 0), 0) << known.dump();
    ASSERT_TRUE(known.value("has_battery", false)) << known.dump();
    EXPECT_TRUE(known.value("hardware_reachable", false)) << known.dump();

    hwsim_.reset();
    ASSERT_TRUE(eventually([&] {
        return !ask({{"cmd", "get_hardware_profile"}}).value("hardware_reachable", true);
    })) << "the daemon did not notice";
    const auto kept = ask({{"cmd", "get_hardware_profile"}});
    EXPECT_EQ(kept.value("status", ""), "ok") << kept.dump();
    EXPECT_EQ(kept.value("fan_count", 0), known.value("fan_count", 0)) << kept.dump();
    EXPECT_TRUE(kept.value("has_battery", false)) << kept.dump();
    EXPECT_TRUE(kept.value("supports_smc_fan_control", false)) << kept.dump();
    EXPECT_TRUE(ask({{"cmd", "get_power_policy_state"}}).value("battery_present", false));

    ASSERT_EQ(request({{"cmd", "app_heartbeat"}}).value("status", ""), "ok");
    // The battery passes under the lease cannot tell whether there is a battery, and the event
    // log says so: never that this Mac has none.
    const auto gateTriggers = [&] {
        std::vector<std::string> triggers;
        const auto events =
            request({{"cmd", "get_evidence_events"}, {"limit", 50}, {"policy_prefix", "battery.hardware_gate"}})
                .value("events", Json::array());
        for (const auto& event : events) triggers.push_back(event.value("trigger", ""));
        return triggers;
    };
    ASSERT_TRUE(eventually([&] { return !gateTriggers().empty(); }, 30s)) << nodeLog();
    EXPECT_EQ(gateTriggers(), std::vector<std::string>{"battery_state_unreadable"});
    for (const Json& command : {Json{{"cmd", "set_fan_mode"}, {"mode", "manual"}, {"index", 0}},
                                Json{{"cmd", "set_fan_rpm"}, {"rpm", 2500}, {"index", 0}}, kFanConfig,
                                Json{{"cmd", "set_battery_config"}, {"enabled", true}, {"limit", 70}}}) {
        const auto reply = request(command);
        EXPECT_EQ(reply.value("code", ""), "ERR_HARDWARE_UNAVAILABLE") << command.dump() << " -> " << reply.dump();
    }
}

// Ten clients change the charge limit in a loop while the battery tool hangs (held by the
// sudo stand-in until the test lets go). Every status read is answered while those changes are
// still waiting on the tool: at most one more held run starts during any read, where a read
// queued behind the changes would see several of them come and go. The changes themselves are
// one battery pass in flight at a time, whatever the number of callers.
TEST_F(HardwareFault, WhileTenClientsChangeTheChargeLimitStatusReadsDoNotWaitForTheChanges) {
    seatConsoleUserBehindAGate();
    startNode();
    ASSERT_EQ(request({{"cmd", "app_heartbeat"}}).value("status", ""), "ok");

    constexpr int kClients = 10;
    constexpr int kChangesEach = 3;
    std::vector<std::unique_ptr<Child>> clients;
    for (int i = 0; i < kClients; ++i) {
        std::vector<std::string> arguments{"--socket", socket().string()};
        for (int change = 0; change < kChangesEach; ++change) {
            arguments.push_back(Json{{"cmd", "set_charge_limit"}, {"limit", (i + change) % 2 == 0 ? 60 : 75}}.dump());
        }
        clients.push_back(std::make_unique<Child>(build_ / "bin/quillmar-demo-client", arguments, environment_,
                                                  root() / ("client-" + std::to_string(i) + ".log")));
    }
    ASSERT_TRUE(eventually([&] { return gatedRuns() > 0; })) << "no change reached the battery tool";

    for (int read = 0; read < 20; ++read) {
        const auto before = gatedRuns();
        const auto status = ask({{"cmd", "get_status"}});
        const auto after = gatedRuns();
        EXPECT_EQ(status.value("status", ""), "ok") << "read " << read << ": " << status.dump();
        EXPECT_LE(after - before, 1u) << "read " << read << " waited for the changes ahead of it";
    }

    // Every client is answered while the tool still hangs: the changes are in force once stored.
    // Then the tool lets go, and one more change is answered with what it set.
    for (auto& client : clients) EXPECT_EQ(client->waitForExit(60s), 0) << "a client went without a reply";
    std::ofstream(gate()) << "";
    const auto last = request({{"cmd", "set_charge_limit"}, {"limit", 65}});
    EXPECT_EQ(last.value("target_charge_limit", 0), 65) << last.dump();
    // The passes that carry the changes to the battery tool come one at a time, each for the
    // latest stored limit: far fewer than the changes.
    ASSERT_TRUE(eventually([&] { return nodeLog().find("Battery CLI maintain 65") != std::string::npos; }, 60s))
        << "the last change never reached the battery tool";
    const auto passes = occurrences(nodeLog(), "Battery CLI maintain ");
    std::cout << kClients * kChangesEach + 1 << " changes, " << passes << " battery passes\n";
    EXPECT_GE(passes, 1u);
    EXPECT_LT(passes, static_cast<std::size_t>(kClients)) << "the changes were not coalesced";
}

}  // namespace
}  // namespace quillmar::node
