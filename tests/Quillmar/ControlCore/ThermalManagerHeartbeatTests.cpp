#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "tests/Quillmar/ControlCore/ThermalManagerFixture.h"

namespace quillmar::testing {
namespace {

using controlcore::DaemonConnectionState;
using controlcore::DaemonStatus;
using nlohmann::json;
using std::chrono::seconds;

class Heartbeat : public ThermalManagerFixture {};

TEST_F(Heartbeat, BeatsAtOnceThenEveryFiveSeconds) {
    std::vector<double> beats;
    daemon.answer("app_heartbeat", [this, &beats](const json&) {
        beats.push_back(clock.uptimeSeconds());
        return FakeDaemonServer::Response::json({{"status", "ok"}});
    });
    create();
    const double created = clock.uptimeSeconds();
    heartbeatQueue.runUntilIdle();  // only the timer's first beat
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0], created);
    settle();
    beats.clear();  // the start-up refresh sends one of its own
    advance(seconds(20));
    ASSERT_EQ(beats.size(), 4u);
    for (std::size_t i = 0; i < beats.size(); ++i) EXPECT_DOUBLE_EQ(beats[i], created + 5.0 * (i + 1));
}

// At rest the periodic passes (heartbeat, monitoring, the sleep reconcile, the daemon checks)
// write nothing; losing the daemon is said once, not at every exchange that finds it gone.
TEST_F(Heartbeat, PeriodicPassesWriteNothingToTheLogAtRest) {
    start();
    advance(seconds(5));
    const auto before = console.lines();
    advance(seconds(60));
    EXPECT_EQ(console.lines(), before) << "a minute at rest wrote to the log";

    stopDaemon();
    advance(seconds(60));
    const auto lines = console.lines();
    const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before.size()), lines.end());
    EXPECT_EQ(console.count("Connection to daemon failed"), 1u);
    EXPECT_LE(added.size(), 3u) << "without the daemon, a minute wrote " << added.size() << " lines";
}

TEST_F(Heartbeat, RecordsThePolicyReadBackEveryTwelfthBeat) {
    daemon.reply("get_power_policy_state", {{"status", "ok"},
                                            {"battery_percent", 80},
                                            {"power_only_state", "idle"},
                                            {"safety_drain_active", nullptr},
                                            {"schema_version", "daemon.v9"}});
    auto& m = start();
    advance(seconds(50));  // beats 1…11
    EXPECT_EQ(m.daemonConnection().heartbeatTickCount(), 11);
    EXPECT_EQ(daemon.count("get_power_policy_state"), 0u);
    advance(seconds(5));
    EXPECT_EQ(m.daemonConnection().heartbeatTickCount(), 0);
    EXPECT_EQ(daemon.count("get_power_policy_state"), 1u);

    const auto file = dir / "study/policy-readback.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto document = json::parse(dir.read("study/policy-readback.json"));
    EXPECT_EQ(document["schema_version"], "quillmar_only_power_policy_readback.v1");
    EXPECT_EQ(document["source"], "authenticated_app_daemon_ipc");
    EXPECT_EQ(document["battery_percent"], 80);
    EXPECT_EQ(document["power_only_state"], "idle");
    EXPECT_FALSE(document.contains("safety_drain_active"));
    EXPECT_EQ(document.size(), 6u);
    EXPECT_EQ(std::filesystem::status(dir / "study").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(Heartbeat, ShowsWhatTheDaemonReports) {
    struct Case {
        std::optional<DaemonStatus> status;
        std::string text;
    };
    DaemonStatus full;
    full.status = "ok";
    full.cpu_temp = 52.9;
    full.fan0 = 1200;
    DaemonStatus refused;  // an error reply still counts as a reply
    const Case cases[] = {
        {full, "CPU 52°C · Fan 1200/0 RPM · Battery N/A"},
        {refused, "CPU 0°C · Fan 0/0 RPM · Battery N/A"},
        {std::nullopt, "quillmar-node is not reachable"},
    };
    for (const auto& c : cases) EXPECT_EQ(DaemonConnectionState::daemonStatusTextFor(c.status), c.text);
}

TEST_F(Heartbeat, ReactsToTheDaemonLeavingAndComingBack) {
    auto& m = start();
    ASSERT_TRUE(m.daemonConnection().daemonAvailable.value());
    ASSERT_TRUE(m.applyBatteryConfigurationNow("page"));
    settle();
    ASSERT_TRUE(m.configurationApplier().lastBatteryConfigSignature());
    ASSERT_FALSE(capabilities->profile.value().isPlaceholder());
    ASSERT_EQ(m.sleepRuntime().daemonBookkeeping().lastSignature(), "false|50");

    stopDaemon();
    m.checkDaemonAvailability();
    settle();
    m.checkDaemonAvailability();
    settle();
    EXPECT_FALSE(m.daemonConnection().daemonAvailable.value());
    EXPECT_EQ(m.daemonConnection().daemonStatusText.value(), "quillmar-node is not reachable");
    EXPECT_EQ(console.count("Quillmar: quillmar-node daemon is not available."), 1u);
    EXPECT_TRUE(capabilities->profile.value().isPlaceholder());
    EXPECT_EQ(m.configurationApplier().lastBatteryConfigSignature(), std::nullopt);
    EXPECT_FALSE(m.canonicalSettings().daemonCanonicalSettingsReady());

    // The daemon restarts: everything the app had sent is sent again.
    startDaemon();
    daemon.forget();
    m.checkDaemonAvailability();
    settle();
    EXPECT_TRUE(m.daemonConnection().daemonAvailable.value());
    EXPECT_EQ(console.count("Quillmar: quillmar-node daemon is available."), 2u);
    EXPECT_FALSE(capabilities->profile.value().isPlaceholder());
    EXPECT_EQ(daemon.count("get_user_settings_state"), 1u);  // settings sync for the new profile
    EXPECT_EQ(m.sleepRuntime().daemonBookkeeping().lastSignature(), "false|50");
    EXPECT_EQ(daemon.count("set_system_sleep_disabled"), 1u);
}

TEST_F(Heartbeat, AnyExchangeThatFindsNoDaemonMarksAnOutageUntilOneIsAnsweredAgain) {
    auto& m = start();
    const auto& connection = m.daemonConnection();
    ASSERT_FALSE(connection.isOutage());
    const auto answeredAt = connection.lastAnsweredAt.value();
    ASSERT_TRUE(answeredAt);

    // No check is asked for: the next beat finds the socket empty, and that is enough.
    stopDaemon();
    advance(seconds(5));
    EXPECT_TRUE(connection.isOutage());
    EXPECT_EQ(connection.lastAnsweredAt.value(), answeredAt);  // the last answer stays dated
    EXPECT_EQ(console.count("Quillmar: quillmar-node daemon is not available."), 1u);
    advance(seconds(10));  // more failed beats say nothing new
    EXPECT_EQ(console.count("Quillmar: quillmar-node daemon is not available."), 1u);

    // The first beat the daemon answers brings one check, which clears the outage.
    startDaemon();
    daemon.forget();
    advance(seconds(5));
    EXPECT_FALSE(connection.isOutage());
    EXPECT_EQ(daemon.count("get_status"), 1u);
    EXPECT_GT(*connection.lastAnsweredAt.value(), *answeredAt);
    EXPECT_FALSE(capabilities->profile.value().isPlaceholder());
}

// A daemon that is there but does not answer (hung, or stopped with SIGSTOP): its socket takes
// the connection and then nothing comes. That is an outage like a daemon that is gone, and what
// the app shows dates from the daemon's last answer, not from the app's start.
class HungDaemon : public Heartbeat {
protected:
    void SetUp() override {
        // Short only once the daemon stalls: an answered beat that takes longer on a loaded
        // machine must not count as an outage of its own.
        replyTimeout = [this](std::string_view) { return std::chrono::milliseconds(stalling.load() ? 150 : 10'000); };
        Heartbeat::SetUp();
    }
    std::atomic<bool> stalling{false};
    void TearDown() override {
        if (server) server->releaseStalled();
        Heartbeat::TearDown();
    }
};

TEST_F(HungDaemon, IsAnOutageDatedByItsLastAnswer) {
    auto& m = start();
    const auto& connection = m.daemonConnection();
    ASSERT_FALSE(connection.isOutage());
    const auto startedAt = clock.now();
    advance(seconds(30));  // beats answered meanwhile
    ASSERT_FALSE(connection.isOutage());

    stalling = true;
    for (const char* command : {"app_heartbeat", "get_status"})
        daemon.answer(command, [](const json&) { return FakeDaemonServer::Response::stall(); });
    advance(seconds(5));
    EXPECT_TRUE(connection.isOutage());
    ASSERT_TRUE(connection.lastAnsweredAt.value());
    EXPECT_GE(*connection.lastAnsweredAt.value(), startedAt + seconds(30));
    EXPECT_EQ(console.count("Quillmar: quillmar-node daemon is not available."), 1u);
}

TEST_F(Heartbeat, NudgesAMissingHardwareProfile) {
    daemon.reply("get_hardware_profile", {{"status", "error"}});
    auto& m = start();
    advance(seconds(32));  // the store's own retries run out
    ASSERT_TRUE(capabilities->isLoaded.value());
    const auto fetches = daemon.count("get_hardware_profile");
    m.checkDaemonAvailability();
    settle();
    EXPECT_EQ(daemon.count("get_hardware_profile"), fetches + 1);  // probed after exhaustion
}

TEST_F(Heartbeat, ChecksAutomationOnlyWithAccessibilityTrust) {
    auto& m = start();
    EXPECT_EQ(m.permissions().automationStatusText.value(), "Accessibility required first");
    EXPECT_EQ(keepAwake.automationChecks, 0);

    desktop.trusted = true;
    keepAwake.automationGranted = true;
    m.openAccessibilitySettings();
    EXPECT_EQ(desktop.openedURLs, std::vector<std::string>{
                                      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"});
    advance(seconds(1));
    EXPECT_TRUE(m.permissions().accessibilityTrusted.value());
    EXPECT_TRUE(m.permissions().automationAuthorized.value());
    EXPECT_EQ(m.permissions().automationStatusText.value(), "System Events automation is allowed");
    EXPECT_EQ(defaults.boolean("automationPermissionRequested"), true);
    advance(seconds(5));
    EXPECT_EQ(keepAwake.automationChecks, 3);
}

// On a Linux desktop nothing is granted: what the step checks is whether the session's input can
// be reached and whether the session can be locked, and no settings pane of the Mac is opened.
TEST_F(Heartbeat, OnALinuxDesktopTheChecksAreTheSessionsInputAndLock) {
    desktop.linux =
        controlcore::DesktopServices::LinuxInput{.unavailableKey = "onboarding.accessibility.status.wayland"};
    keepAwake.automationGranted = false;
    auto& m = start();
    EXPECT_TRUE(m.permissions().accessibilityTrusted.value()) << "nothing waits for a permission";
    EXPECT_EQ(m.permissions().inputUnavailableKey.value(), "onboarding.accessibility.status.wayland");
    m.refreshAutomationStatus();
    EXPECT_EQ(m.permissions().automationStatusText.value(), "Checking whether the session can be locked...");
    settle();
    EXPECT_EQ(m.permissions().automationStatusText.value(), "The session cannot be locked: logind does not offer it");

    desktop.linux = controlcore::DesktopServices::LinuxInput{};
    keepAwake.automationGranted = true;
    m.openAccessibilitySettings();
    EXPECT_TRUE(desktop.openedURLs.empty()) << "no Mac settings pane";
    advance(seconds(1));
    EXPECT_EQ(m.permissions().inputUnavailableKey.value(), std::nullopt);
    EXPECT_EQ(m.permissions().automationStatusText.value(), "The session can be locked through logind");
}

}  // namespace
}  // namespace quillmar::testing
