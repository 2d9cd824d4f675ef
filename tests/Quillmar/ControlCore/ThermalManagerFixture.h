#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/AppNotificationCenter.h"
#include "Quillmar/ControlCore/CanonicalSettingsSync.h"
#include "Quillmar/ControlCore/ConfigurationApplier.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/DesktopServices.h"
#include "Quillmar/ControlCore/FanMaximumReader.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/MacOSFanCurveLog.h"
#include "Quillmar/ControlCore/MonitoringLoop.h"
#include "Quillmar/ControlCore/OnlyPowerPolicyEvidenceRecorder.h"
#include "Quillmar/ControlCore/PowerSourceMonitor.h"
#include "Quillmar/ControlCore/SMCHelper.h"
#include "Quillmar/ControlCore/SleepRuntime.h"
#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/ControlCore/ThermalManagerEnvironment.h"
#include "Quillmar/L10n/Localizer.h"
#include "platform/core/BlockingCall.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "shared/LLM/LLMDetector.h"
#include "tests/Quillmar/ControlCore/ControlCoreFakes.h"
#include "tests/Quillmar/ControlCore/FakeDaemonServer.h"
#include "tests/Quillmar/ControlCore/FakeKeepAwakeRuntime.h"
#include "tests/Quillmar/ControlCore/HardwareProfileReplies.h"
#include "tests/support/FakeSystemInfo.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/GuiThreadGuard.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// The daemon's side of the conversation: one answer per command, every request recorded.
// Answers are set per command; unset commands get {"status": "ok"}. Thread-safe: the fake
// server answers on its own threads.
class ScriptedDaemon {
public:
    using Answer = std::function<FakeDaemonServer::Response(const nlohmann::json& request)>;

    void answer(const std::string& command, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[command] = std::move(answer);
    }
    void reply(const std::string& command, nlohmann::json reply) {
        answer(command, [reply](const nlohmann::json&) { return FakeDaemonServer::Response::json(reply); });
    }

    FakeDaemonServer::Response respond(const nlohmann::json& request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        const std::string command = request.value("cmd", "");
        auto found = answers_.find(command);
        if (found == answers_.end()) return FakeDaemonServer::Response::json({{"status", "ok"}});
        return found->second(request);
    }

    std::vector<nlohmann::json> requests(const std::string& command) const {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> matching;
        for (const auto& request : requests_)
            if (request.value("cmd", "") == command) matching.push_back(request);
        return matching;
    }
    std::size_t count(const std::string& command) const { return requests(command).size(); }
    std::vector<nlohmann::json> all() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> commands() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& request : requests_) names.push_back(request.value("cmd", ""));
        return names;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<nlohmann::json> requests_;
};

// pmset as the power reader runs it: its output when it has one. Every run is recorded, and
// whether it ran on `mainQueue`.
class SensorToolRunner final : public platform::ProcessRunner {
public:
    struct Run {
        std::string executable;
        bool onMainQueue = false;
    };

    platform::ProcessResult run(const platform::ProcessRequest& request) override {
        runs.push_back({request.executable, mainQueue != nullptr && mainQueue->isCurrent()});
        if (request.executable == "/usr/bin/pmset" && pmsetOutput) {
            platform::ProcessResult result;
            result.launched = true;
            result.exitStatus = 0;
            result.standardOutput = *pmsetOutput;
            return result;
        }
        return {};  // not installed here
    }

    std::optional<std::string> pmsetOutput;
    const platform::DispatchQueue* mainQueue = nullptr;
    std::vector<Run> runs;  // the queues run on the test's thread, one at a time
};

class CountingProcessActivities final : public controlcore::ProcessActivities {
public:
    Token beginActivity(std::uint64_t options, const std::string& reason) override {
        lastOptions = options;
        lastReason = reason;
        active.insert(++last);
        return last;
    }
    void endActivity(Token token) override { active.erase(token); }

    Token last = 0;
    std::set<Token> active;
    std::uint64_t lastOptions = 0;
    std::string lastReason;
};

// The desktop session as plain state: the languages and trust it reports, the URLs it opened.
class FakeDesktopServices final : public controlcore::DesktopServices {
public:
    std::vector<std::string> preferredLanguages() override { return languages; }
    bool accessibilityTrusted() override { return trusted; }
    void openURL(const std::string& url) override { openedURLs.push_back(url); }
    std::optional<LinuxInput> linuxInput() override { return linux; }

    std::vector<std::string> languages = {"en-US"};
    bool trusted = false;
    std::vector<std::string> openedURLs;
    std::optional<LinuxInput> linux;  // set: a Linux desktop
};

// The SMC's fan maxima: a read can hang with the SMC, so it announces the wait it stands for.
class FakeFanMaximum final : public controlcore::FanMaximumReader {
public:
    std::int64_t maxFanRPM(int fanIndex) override {
        platform::BlockingCall blocking{"SMC read", "a fan's maximum speed"};
        return fanIndex == 0 ? fan0 : fan1;
    }

    std::int64_t fan0 = 5000;
    std::int64_t fan1 = 5000;
};

// A manager wired to a fake daemon over a real socket, a fake SMC, a fake keep-awake
// runtime and hand-run queues on one manual clock. Nothing happens until the test runs the
// queues (settle) or moves the clock (advance).
class ThermalManagerFixture : public ::testing::Test {
protected:
    using Manager = controlcore::ThermalManager;
    using json = nlohmann::json;

    static json fullProfile() { return fullHardwareProfileReply(); }

    void SetUp() override {
        daemon.reply("get_status", {{"status", "ok"}, {"cpu_temp", 52.9}, {"fan0", 1200}, {"battery_percent", 87}});
        daemon.reply("get_hardware_profile", fullProfile());
        daemon.reply("get_user_settings_state", {{"status", "ok"}, {"exists", false}});
        daemon.reply("get_power_policy_state", {{"status", "ok"}, {"battery_percent", 80}});
        daemon.answer("set_system_sleep_disabled", [](const json& request) {
            const bool enabled = request.value("enabled", false);
            return FakeDaemonServer::Response::json({{"status", "ok"},
                                                     {"requested_enabled", enabled},
                                                     {"effective_enabled", enabled},
                                                     {"low_battery_vanilla_active", false}});
        });
        setBattery(90, false);
        startDaemon();

        controlcore::DaemonClient::Configuration configuration;
        configuration.socketPath = socketPath();
        configuration.updateStatusPath = dir / "status.json";
        configuration.daemonUid = ::getuid();
        configuration.timeoutOverride = replyTimeout;
        configuration.verboseIPC = debugLog;
        // The manager's daemon work and heartbeat run on the client's own lanes, as in the app.
        client = std::make_unique<controlcore::DaemonClient>(
            configuration, controlcore::DaemonClient::Lanes{daemonQueue, heartbeatQueue}, mainQueue, appNotifications,
            console.console());
        capabilities = std::make_unique<controlcore::HardwareCapabilityStore>(
            mainQueue, daemonQueue, [this] { return client->getHardwareProfile(); });
        fanLog = std::make_unique<controlcore::MacOSFanCurveLog>(dir / "macos-fan-curve.jsonl", clock);
        recorder = std::make_unique<controlcore::OnlyPowerPolicyEvidenceRecorder>(
            [this] { return client->getPowerPolicyState(); }, dir / "study", evidenceQueue, clock, console.console());
    }

    void TearDown() override {
        manager.reset();
        settle();
    }

    std::filesystem::path socketPath() const { return dir / "tmp/quillmar_daemon.sock"; }

    void startDaemon() {
        server = std::make_unique<FakeDaemonServer>(socketPath(),
                                                    [this](const json& request) { return daemon.respond(request); });
    }
    void stopDaemon() { server.reset(); }

    void setBattery(std::int64_t percent, bool onAdapter) {
        powerSources.descriptions = {{{"Current Capacity", percent},
                                      {"Max Capacity", 100},
                                      {"Power Source State", onAdapter ? "AC Power" : "Battery Power"}}};
    }

    // The interface texts: `texts` in every language the tests use, else the key itself.
    const l10n::Localizer& localizerOfTexts() {
        static const l10n::BuiltInTranslationTables noTables({}, {}, {}, {});
        l10n::LanguagePack::Strings strings;
        for (const auto& [key, text] : texts) strings[key] = {{"en", text}};
        localizer.emplace(l10n::LanguagePack(std::move(strings)), noTables);
        return *localizer;
    }

    controlcore::ThermalManagerEnvironment environment() {
        return {
            .mainQueue = mainQueue,
            .daemonQueue = daemonQueue,
            .heartbeatQueue = heartbeatQueue,
            .sensorQueue = sensorQueue,
            .powerQueue = powerQueue,
            .fanAnalysisQueue = fanAnalysisQueue,
            .defaults = defaults,
            .daemon = *client,
            .capabilities = *capabilities,
            .smc = smcInUse != nullptr ? *smcInUse : smc,
            .fanMaximum = fanMaximum,
            .power = powerInUse != nullptr ? *powerInUse : power,
            .fanCurveLog = *fanLog,
            .evidenceRecorder = *recorder,
            .keepAwake = keepAwakeInUse != nullptr ? *keepAwakeInUse : keepAwake,
            .llmDetector = llmDetector,
            .processActivities = activities,
            .notifications = notifications,
            .desktop = desktop,
            .localizer = localizerOfTexts(),
            .console = console.console(),
            .fanPresets = presets,
            .survivalLogPath = dir / "tmp/quillmar_safety.log",
            .daemonNotices = &appNotifications,
        };
    }

    // Creates the manager; nothing it starts has run yet. Like the app's start-up, each new
    // hardware profile reconciles the canonical settings.
    Manager& create() {
        manager.reset();
        manager = std::make_unique<Manager>(environment());
        if (!followingCapabilities.isActive())
            followingCapabilities = capabilities->successfulRefreshGeneration.subscribe([this](const std::uint64_t&) {
                if (manager) manager->reconcileHardwareCapabilitiesAfterRefresh("background-refresh");
            });
        return *manager;
    }
    // Creates the manager and lets its start-up work finish.
    Manager& start() {
        create();
        settle();
        return *manager;
    }

    // Runs every queue until none has anything due.
    void settle() {
        for (int round = 0; round < 1000; ++round) {
            std::size_t ran = 0;
            for (auto* queue : queues()) ran += queue->runUntilIdle();
            if (ran == 0) return;
        }
        FAIL() << "queues did not settle";
    }
    // Moves the clock in small steps, running whatever falls due on the way.
    void advance(std::chrono::milliseconds by) {
        const auto step = std::chrono::milliseconds(100);
        for (std::chrono::milliseconds moved{0}; moved < by; moved += step) {
            clock.advance(std::min(step, by - moved));
            settle();
        }
    }

    std::vector<platform::ManualQueue*> queues() {
        return {&mainQueue,  &daemonQueue,      &heartbeatQueue, &sensorQueue,
                &powerQueue, &fanAnalysisQueue, &evidenceQueue};
    }

    // The client's wait for every reply, where a test sets one before SetUp; else the app's.
    std::function<std::chrono::milliseconds(std::string_view command)> replyTimeout;
    // The client's debug log of every exchange, off as in the app by default.
    bool debugLog = false;
    TempDir dir;
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue daemonQueue{"daemon", clock};
    platform::ManualQueue heartbeatQueue{"heartbeat", clock};
    platform::ManualQueue sensorQueue{"sensors", clock};
    platform::ManualQueue powerQueue{"power", clock};
    platform::ManualQueue fanAnalysisQueue{"fan-analysis", clock};
    platform::ManualQueue evidenceQueue{"evidence", clock};
    platform::InMemoryDefaultsStore defaults;
    controlcore::AppNotificationCenter appNotifications;
    controlcore::CapturedConsole console;
    ScriptedDaemon daemon;
    SensorToolRunner runner;
    FakeSMC machineSMC = [] {
        FakeSMC smc;
        smc.values = {{"TPMP", 50.0}, {"F0Ac", 2000}, {"F1Ac", 2100}, {"TB0T", 30.0}};
        return smc;
    }();
    controlcore::SMCHelper smc{machineSMC};
    FakePowerSources powerSources;
    controlcore::PowerSourceMonitor power{powerSources, smc, &runner};
    // Other readers instead of the two above (another machine's), where a test sets them.
    controlcore::SMCHelper* smcInUse = nullptr;
    controlcore::PowerSourceMonitor* powerInUse = nullptr;
    FakeKeepAwakeRuntime keepAwake{mainQueue};
    controlcore::KeepAwakeRuntime* keepAwakeInUse = nullptr;  // another runtime instead of the fake
    FakeProcessTable processTable;
    shared::LLMDetector llmDetector{processTable};
    CountingProcessActivities activities;
    FakeUserNotificationCenter notifications;
    std::map<std::string, std::string> texts;
    std::optional<l10n::Localizer> localizer;
    FakeFanMaximum fanMaximum;
    FakeDesktopServices desktop;
    std::vector<fancurve::FanCurveSettings> presets = fancurve::FanCurveSettings::systemPresets();
    base::Subscription followingCapabilities;

    std::unique_ptr<FakeDaemonServer> server;
    std::unique_ptr<controlcore::DaemonClient> client;
    std::unique_ptr<controlcore::HardwareCapabilityStore> capabilities;
    std::unique_ptr<controlcore::MacOSFanCurveLog> fanLog;
    std::unique_ptr<controlcore::OnlyPowerPolicyEvidenceRecorder> recorder;
    std::unique_ptr<Manager> manager;
};

}  // namespace quillmar::testing
