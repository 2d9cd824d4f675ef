#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/policy/InterlockEngine.h"
#include "daemon/policy/InterlockTestHarness.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/service/IPCReplies.h"
#include "daemon/service/InterlockSmoke.h"
#include "daemon/service/SettingsReload.h"
#include "daemon/service/ShutdownState.h"
#include "daemon/service/StatusReadings.h"

namespace quillmar::testing {

// The engine's own answers: has shutdown begun, and the stored settings' reload.
class EngineCommandState final : public service::ShutdownState, public service::SettingsReload {
public:
    explicit EngineCommandState(std::function<policy::PolicyEngine&()> engine) : engine_(std::move(engine)) {}

    bool isShuttingDown() const override { return engine_().isShuttingDown(); }
    nlohmann::json reloadPersistedUserSettings(bool applyRuntime, const std::string& reason) override {
        return engine_().reloadPersistedUserSettings(applyRuntime, reason);
    }

private:
    std::function<policy::PolicyEngine&()> engine_;
};

// A switch for shutdown and a recorded reload that answers as the test says.
class SwitchedCommandState final : public service::ShutdownState, public service::SettingsReload {
public:
    bool shuttingDown = false;
    nlohmann::json reloadReply = {{"status", "ok"}};
    std::vector<std::string> reloads;  // each reason, "(no runtime)" appended without the runtime

    bool isShuttingDown() const override { return shuttingDown; }
    nlohmann::json reloadPersistedUserSettings(bool applyRuntime, const std::string& reason) override {
        reloads.push_back(applyRuntime ? reason : reason + " (no runtime)");
        return reloadReply;
    }
};

// The status commands' readings as the fields say.
class FakeStatusReadings final : public service::StatusReadings {
public:
    // Whether the caller's debug lease is renewed; refused when unset.
    std::function<bool(const service::IPCCaller&, platform::Clock::Duration)> renewDebugLease;
    std::optional<nlohmann::json> helperIncident;
    std::optional<double> cpuTemp = 55.0;  // a verified "TC0P" sample while set
    std::function<int(int fanIndex)> fanRPM = [](int) { return 0; };
    std::optional<int> battery = 80;
    nlohmann::json system = {{"status", "ok"}};
    hardware::BackendPowerSourceInfo power;
    nlohmann::json profile = nlohmann::json::object();
    nlohmann::json catalog = {{"schema_version", "quillmar_backend_feature_catalog.v2"}};

    bool recordDebugHeartbeat(const service::IPCCaller& caller, platform::Clock::Duration now) override {
        return renewDebugLease && renewDebugLease(caller, now);
    }
    std::optional<nlohmann::json> helperFailureHeartbeatState() override { return helperIncident; }
    hardware::CPUSensorSnapshot readCPUSensorSnapshot(platform::Clock::Duration uptime) override {
        if (!cpuTemp) return {};
        return {cpuTemp, "TC0P", uptime, true};
    }
    int readFanRPM(int fanIndex) override { return fanRPM(fanIndex); }
    std::optional<int> batteryPercentage() override { return battery; }
    nlohmann::json systemSnapshot() override { return system; }
    hardware::BackendPowerSourceInfo readPowerSource() override { return power; }
    nlohmann::json hardwareProfile() override { return profile; }
    std::string featureCatalogReply() override { return service::jsonResponse(catalog); }
};

// The daemon's interlock rules through the test harness, unless the test gives the results.
class FakeInterlockSmoke final : public service::InterlockSmoke {
public:
    explicit FakeInterlockSmoke(const platform::Clock& clock) : clock_(clock) {}

    std::optional<std::vector<policy::InterlockTestHarness::Result>> results;  // absent: the real harness

    std::vector<policy::InterlockTestHarness::Result> run(bool full) override {
        if (results) return *results;
        const policy::InterlockTestHarness harness(policy::InterlockEngine::shared(), clock_);
        return full ? harness.runFullSmoke() : harness.runSmoke();
    }

private:
    const platform::Clock& clock_;
};

}  // namespace quillmar::testing
