#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/HeatProtectionAlertCenter.h"
#include "Quillmar/ControlCore/PreferencesState.h"
#include "Quillmar/ControlCore/SensorState.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "Quillmar/ControlCore/SystemMonitor.h"
#include "Quillmar/Dashboard/ActivityMonitorLauncher.h"
#include "Quillmar/Dashboard/DashboardDaemonReader.h"
#include "Quillmar/Dashboard/DashboardEnvironment.h"
#include "Quillmar/Dashboard/DashboardPageModel.h"
#include "Quillmar/Dashboard/DashboardReadbackCollector.h"
#include "Quillmar/Dashboard/DashboardVanillaReset.h"
#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "platform/core/BlockingCall.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "tests/support/FakeSystemInfo.h"
#include "tests/support/RecordedDaemonReplies.h"
#include "tests/support/RecordingProcessRunner.h"

namespace quillmar::testing {

using json = nlohmann::json;

// The translations the app ships: the built-in tables and the language pack beside the app.
inline l10n::Localizer& shippedTranslations() {
    static l10n::Localizer localizer(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)));
    return localizer;
}
inline const l10n::Localizer& shippedLocalizer() {
    return shippedTranslations();
}

// The shipped translations in the Linux wordings the app uses at "/", while this lives.
class ShippedLinuxWordings {
public:
    ShippedLinuxWordings() { shippedTranslations().useLinuxWordings(true); }
    ~ShippedLinuxWordings() { shippedTranslations().useLinuxWordings(false); }
    ShippedLinuxWordings(const ShippedLinuxWordings&) = delete;
    ShippedLinuxWordings& operator=(const ShippedLinuxWordings&) = delete;
};

// The name of the design token a colour is, for readable failures ("red", "textPri").
inline std::string tokenName(const uikit::DynamicColor& color) {
    for (const auto& token : uikit::DS::colorTokens())
        if (token.color == color) return std::string(token.name);
    return "(not a token)";
}

// The daemon as the dashboard asks it: one scripted reply per command (none: no reply came),
// every call recorded. A command can be made to stall: its call blocks until released, as a
// daemon that accepted the connection and never answered. Thread-safe.
class FakeDashboardDaemon final : public dashboard::DashboardDaemonReader {
public:
    void reply(const std::string& command, std::optional<json> reply) {
        std::lock_guard lock(mutex_);
        replies_[command] = std::move(reply);
    }
    void fail(const std::string& command) { reply(command, std::nullopt); }
    // Every command fails, as with no daemon listening.
    void failAll() {
        std::lock_guard lock(mutex_);
        replies_.clear();
    }
    // The command's call throws, as a collection that fails in an unforeseen way.
    void throwOn(const std::string& command) {
        std::lock_guard lock(mutex_);
        throwing_ = command;
    }
    void stall(const std::string& command) {
        std::lock_guard lock(mutex_);
        stalled_ = command;
    }
    // Lets a stalled call go on (with its scripted reply) and stops stalling.
    void release() {
        std::lock_guard lock(mutex_);
        stalled_.reset();
        changed_.notify_all();
    }
    // Waits, bounded so that a broken test fails instead of hanging, until a call stalls.
    bool waitUntilStalled() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return stalling_; });
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t count(const std::string& command) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), command));
    }
    std::vector<std::int64_t> evidenceLimits() const {
        std::lock_guard lock(mutex_);
        return evidenceLimits_;
    }
    // The policy prefix of each evidence question that named one.
    std::vector<std::string> evidencePrefixes() const {
        std::lock_guard lock(mutex_);
        return evidencePrefixes_;
    }
    void forgetCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    std::optional<controlcore::DaemonStatus> getStatus() override {
        auto reply = answer("get_status");
        if (!reply) return std::nullopt;
        return controlcore::DaemonStatus::fromReply(*reply);
    }
    // The scripted replies are decoded as the app's reader decodes the daemon's.
    std::optional<shared::HardwareProfileReply> getHardwareProfile() override {
        return hardwareProfile(answer("get_hardware_profile"));
    }
    std::optional<shared::SystemSnapshot> getSystemSnapshot() override {
        return shared::SystemSnapshot::fromReply(answer("get_system_snapshot"));
    }
    std::optional<dashboard::DashboardPowerPolicy> getPowerPolicyState() override {
        return powerPolicy(answer("get_power_policy_state"));
    }
    std::optional<std::vector<shared::EvidenceEvent>> getEvidenceEvents(
        std::int64_t limit, const std::optional<std::string>& prefix) override {
        {
            std::lock_guard lock(mutex_);
            evidenceLimits_.push_back(limit);
            if (prefix) evidencePrefixes_.push_back(*prefix);
        }
        // Only the entries under the prefix (a reply scripted for the prefix as
        // "get_evidence_events:<prefix>" wins), at most the newest `limit`, as the daemon answers.
        auto reply = answer("get_evidence_events", prefix ? "get_evidence_events:" + *prefix : std::string());
        if (prefix && reply && reply->contains("events") && (*reply)["events"].is_array()) {
            json kept = json::array();
            for (const auto& event : (*reply)["events"])
                if (event.is_object() && event.value("policy_id", std::string()).starts_with(*prefix))
                    kept.push_back(event);
            (*reply)["events"] = std::move(kept);
        }
        if (reply && reply->contains("events") && (*reply)["events"].is_array() && limit >= 0 &&
            (*reply)["events"].size() > static_cast<std::size_t>(limit)) {
            auto& events = (*reply)["events"];
            events.erase(events.begin() + limit, events.end());
        }
        return shared::EvidenceEvent::listFromReply(reply);
    }

private:
    // `scripted`: the key of a reply scripted for this very question, used before the command's.
    std::optional<json> answer(const std::string& command, const std::string& scripted = {}) {
        platform::BlockingCall blocking{"daemon socket round trip", command};
        std::unique_lock lock(mutex_);
        calls_.push_back(command);
        if (throwing_ == command) throw std::runtime_error("unforeseen failure");
        if (stalled_ == command) {
            stalling_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return stalled_ != command; });
            stalling_ = false;
        }
        if (!scripted.empty())
            if (auto found = replies_.find(scripted); found != replies_.end()) return found->second;
        auto found = replies_.find(command);
        return found == replies_.end() ? std::nullopt : found->second;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::optional<json>> replies_;
    std::optional<std::string> stalled_;
    std::optional<std::string> throwing_;
    bool stalling_ = false;
    std::vector<std::string> calls_;
    std::vector<std::int64_t> evidenceLimits_;
    std::vector<std::string> evidencePrefixes_;
};

class CountingActivityMonitor final : public dashboard::ActivityMonitorLauncher {
public:
    bool openActivityMonitor() override {
        ++opened;
        return installed;
    }
    int opened = 0;
    bool installed = true;
};

// The reset to the system's defaults, answered when the test says so (on the main queue, as
// the daemon client does).
class FakeVanillaReset final : public dashboard::DashboardVanillaReset {
public:
    void resetToVanilla(std::function<void(const Answer&)> completion) override {
        ++requests;
        pending.push_back(std::move(completion));
    }
    // Hands `answer` to the oldest request still waiting.
    void answer(const Answer& answer) {
        ASSERT_FALSE(pending.empty());
        auto completion = std::move(pending.front());
        pending.erase(pending.begin());
        completion(answer);
    }

    int requests = 0;
    std::vector<std::function<void(const Answer&)>> pending;
};

// A daemon that answers every dashboard command for a two-fan MacBook Pro.
// The event log's reply: one entry, the charge limit switched on at `createdAt`.
inline json chargeLimitLogReply(const std::string& createdAt) {
    return json{{"status", "ok"},
                {"events",
                 {{{"policy_id", "battery.charge_limit"},
                   {"action", "enable_limit"},
                   {"trigger", "battery_above_target"},
                   {"created_at", createdAt},
                   {"payload", R"({"target_charge_limit": 80})"}}}}};
}

// The fan decisions' reply: the newest curve decision, its outcome `result`, at `createdAt`.
inline json fanDecisionReply(const std::string& result, const std::string& createdAt) {
    return json{{"status", "ok"},
                {"events",
                 {{{"policy_id", "fan.curve"},
                   {"action", "apply_fan_targets"},
                   {"result_state", result},
                   {"created_at", createdAt}}}}};
}

inline void scriptHealthyDaemon(FakeDashboardDaemon& daemon) {
    daemon.reply("get_status",
                 json{{"status", "ok"}, {"cpu_temp", 47.9}, {"fan0", 1200}, {"fan1", 2400}, {"battery_percent", 76}});
    daemon.reply("get_hardware_profile", twoFanMacProfileReply());
    daemon.reply("get_system_snapshot",
                 systemSnapshotReply({12.5, 20.0, 67.5, 512, 2048, "low", 12.0 * kGiB, 6.5 * kGiB, 2.0 * kGiB,
                                      512.0 * kMiB, 3.2 * kGiB, 0, 38.6}));
    daemon.reply("get_power_policy_state", json{{"status", "ok"},
                                                {"battery_percent", 77},
                                                {"battery_present", true},
                                                {"target_charge_limit", 80},
                                                {"power_only_state", "charging_to_target"},
                                                {"charge_limit_enabled", true},
                                                {"charge_protector_enabled", false},
                                                {"safety_drain_enabled", false},
                                                {"heat_protection_enabled", true},
                                                {"one_time_full_charge_active", false},
                                                {"system_sleep_disabled_by_quillmar", false},
                                                {"fan_policy_enabled", true},
                                                {"fan_preset_name", "curve_balance"},
                                                {"last_charge_apply", {{"status", "success"}}}});
    // The fans follow the curve.
    daemon.reply("get_evidence_events:fan.", fanDecisionReply("success", "2026-03-01T08:15:00Z"));
    daemon.reply("get_evidence_events", chargeLimitLogReply("2026-03-01T08:15:00Z"));
}

// Everything a dashboard reaches, as fakes on hand-run queues and one manual clock; the
// interface language is the shipped translations', the time zone UTC+9. Nothing runs until
// the test runs a queue or moves the clock.
class DashboardFixture : public ::testing::Test {
protected:
    void SetUp() override { scriptHealthyDaemon(daemon); }

    dashboard::DashboardPageModel& makeModel() {
        model = std::make_unique<dashboard::DashboardPageModel>(
            environment, [this](const std::string& page) { navigations.push_back(page); });
        return *model;
    }

    // The system profiler, asked for the model's name, answers a MacBook Pro with Apple's `chip`.
    void profilerNamesAMacBookProWith(const std::string& chip) {
        runner.setHandler([chip](const platform::ProcessRequest&) {
            return RecordingProcessRunner::exited("Model Name: MacBook Pro\nChip: Apple " + chip + "\n");
        });
    }

    // Runs the collection and then the main queue until both are idle.
    void settle() {
        while (collection.runUntilIdle() + launch.runUntilIdle() + mainQueue.runUntilIdle() > 0) {
        }
    }

    // The same environment with another collection queue (and collector).
    dashboard::DashboardEnvironment environmentWith(
        platform::DispatchQueue& collectionQueue,
        const dashboard::DashboardReadbackCollector* otherCollector = nullptr) {
        return dashboard::DashboardEnvironment{
            .mainQueue = mainQueue,
            .collectionQueue = collectionQueue,
            .launchQueue = launch,
            .collector = otherCollector ? *otherCollector : collector,
            .thermalHistory = thermalHistory,
            .preferences = preferences,
            .fan = fan,
            .batteryCare = batteryCare,
            .sleep = sleep,
            .sensors = sensors,
            .connection = connection,
            .hardwareProfile = capabilities.profile,
            .heatAlerts = heatAlerts,
            .localizer = localizer,
            .startup = startup,
            .mainWindowOnScreen = [this] { return windowOnScreen; },
            .activityMonitor = activityMonitor,
            .vanillaReset = vanillaReset,
        };
    }

    // What a collector reads: this machine's fakes, the daemon's side from `reader`, the local
    // time `utcOffset` ahead of UTC.
    dashboard::DashboardReadbackCollector::Sources sourcesAnsweredBy(dashboard::DashboardDaemonReader& reader,
                                                                     std::chrono::seconds utcOffset) {
        return {.daemon = reader,
                .runner = runner,
                .host = host,
                .processes = processes,
                .memory = memory,
                .power = power,
                .localizer = localizer,
                .clock = clock,
                .localTime = dashboard::LocalTimeText::fixedOffset(utcOffset)};
    }

    dashboard::DashboardRefreshResult collect(const dashboard::DashboardRefreshSeed& seed) {
        return collector.collectDashboardReadback(seed);
    }

    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue storeQueue{"capabilities", clock};
    platform::InMemoryDefaultsStore defaults;
    controlcore::PreferencesState preferences{defaults, {"en-US"}};
    controlcore::FanState fan{defaults};
    controlcore::BatteryCareState batteryCare{defaults};
    controlcore::SleepState sleep{defaults};
    controlcore::SensorState sensors;
    controlcore::HardwareCapabilityStore capabilities{mainQueue, storeQueue, [] { return std::nullopt; }};
    controlcore::DaemonConnectionState connection{capabilities};
    const l10n::Localizer& localizer = shippedLocalizer();
    controlcore::HeatProtectionAlertCenter heatAlerts{preferences, batteryCare, localizer};

    FakeDashboardDaemon daemon;
    RecordingProcessRunner runner;
    FakeHostStatistics host;
    FakeProcessTable processes;
    FakeSysctl sysctl;
    controlcore::SystemMonitor memory{host, sysctl};
    FakePowerSources power;
    dashboard::DashboardReadbackCollector collector{sourcesAnsweredBy(daemon, std::chrono::hours(9))};
    dashboard::DashboardStartupValues startup;
    dashboard::DashboardThermalHistory thermalHistory;
    bool windowOnScreen = true;
    CountingActivityMonitor activityMonitor;
    FakeVanillaReset vanillaReset;
    // Declared after everything a queued collection reaches, so it goes first.
    platform::ManualQueue collection{"collection", clock};
    platform::ManualQueue launch{"launch", clock};
    dashboard::DashboardEnvironment environment = environmentWith(collection);
    std::vector<std::string> navigations;
    std::unique_ptr<dashboard::DashboardPageModel> model;
};

}  // namespace quillmar::testing
