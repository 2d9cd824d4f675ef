#pragma once

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/RuntimeOwnershipGate.h"
#include "daemon/service/IPCManager.h"
#include "daemon/service/StatusReadings.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/ManualQueue.h"
#include "tests/daemon/policy/RecordingPolicyEventLog.h"
#include "tests/support/FakeFanSMC.h"
#include "tests/support/FakePolicyHardware.h"
#include "tests/support/HeldFileWrites.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// A policy engine on fakes behind a real socket server: admission, the ownership gate and
// the command handlers are the daemon's own; the hardware, the clock, the settings file and
// the charge limiter's record are in memory or in a temporary folder. Commands run on the
// calling thread, unless the rig is set up to listen.
struct IPCCommandRig {
    using Peer = service::AuthorizedQuillmarRuntimePeer;

    // Where the server listens (empty: in process only), and its request queue (null: the
    // calling thread). Over the socket every client is the production app.
    struct Setup {
        std::filesystem::path socketPath;
        platform::DispatchQueue* requestQueue = nullptr;
    };

    platform::ManualClock clock;
    platform::CapturedLog console;
    RecordingPolicyEventLog events;
    FakeFanSMC smc;
    TempDir folder;
    // Writes of the settings file, which a test can hold as a stuck disk would.
    HeldFileWrites settingsWrites;
    store::QuillmarUserSettingsStore settings{folder / "settings.json", clock, settingsWrites.writer()};

    // Readings and results the fakes answer with.
    std::optional<double> cpuTemp = 50.0;
    std::optional<int> batteryLevel = 80;
    nlohmann::json hardwareAnsweredAt = nullptr;  // what the kept profile says of the last answer
    bool hasBattery = true, sleepOK = true, chargeOK = true;
    std::optional<bool> sleepReadback = false;
    nlohmann::json lastChargeApply = nlohmann::json::object();
    std::optional<nlohmann::json> helperIncident;
    std::vector<int> chargeLimitsApplied;
    service::BackendHardwareCapabilities capabilities{true, true, false};
    bool wireShutdownIntoAdmission = true;
    bool debugHeartbeatRenews = true;  // false: the gate refuses the renewal

    // The engine's readings and controls as the fields above say.
    struct Ports final : FakePolicyHardware {
        explicit Ports(IPCCommandRig& rig);
        IPCCommandRig& rig;

        hardware::CPUSensorSnapshot cpuSnapshot(platform::Clock::Duration at) override;
        hardware::BackendPowerSourceInfo powerSource() override;
        bool hasBattery() override { return rig.hasBattery; }
        std::optional<int> batteryPercentage() override { return rig.batteryLevel; }
        bool setSystemSleepDisabled(bool) override { return rig.sleepOK; }
        std::optional<bool> readSystemSleepDisabled() override { return rig.sleepReadback; }
        bool enableLimit(const hardware::ChargeLimitRequest& request) override;
        bool disableLimit(bool) override { return rig.chargeOK; }
        bool vanillaReadbackIsVerified() override { return rig.chargeOK; }
        ApplyState applyState() override { return {1, rig.lastChargeApply}; }
    } ports{*this};

    policy::CollisionArbitrator arbitrator{
        std::make_unique<platform::ManualQueue>(policy::CollisionArbitrator::kQueueLabel, clock),
        {smc, ports, events, &clock}};
    policy::DeadManSwitch deadManSwitch{
        std::make_unique<platform::ManualQueue>(policy::DeadManSwitch::kQueueLabel, clock), arbitrator, events};
    std::unique_ptr<policy::PolicyEngine> engine;
    policy::RuntimeOwnershipGate gate{15.0, std::nullopt, platform::ProcessInspector(), clock};
    // The status commands' readings, following the fields above.
    struct StatusPorts final : service::StatusReadings {
        explicit StatusPorts(IPCCommandRig& rig) : rig(rig) {}
        IPCCommandRig& rig;

        bool recordDebugHeartbeat(const service::IPCCaller& caller, platform::Clock::Duration now) override;
        std::optional<nlohmann::json> helperFailureHeartbeatState() override { return rig.helperIncident; }
        hardware::CPUSensorSnapshot readCPUSensorSnapshot(platform::Clock::Duration at) override {
            return rig.ports.cpuSnapshot(at);
        }
        int readFanRPM(int index) override { return index == 0 ? 1800 : 2100; }
        std::optional<int> batteryPercentage() override { return rig.batteryLevel; }
        nlohmann::json systemSnapshot() override;
        hardware::BackendPowerSourceInfo readPowerSource() override;
        nlohmann::json hardwareProfile() override;
        std::string featureCatalogReply() override;
    } statusPorts{*this};

    std::unique_ptr<service::IPCManager> server;

    // Real pids, so the gate can read their start times.
    const service::IPCCaller productionApp{::getpid(), 501, Peer::production, nullptr};
    const service::IPCCaller debugApp{::getpid(), 501, Peer::debug, nullptr};
    const service::IPCCaller unsignedOwner{::getpid(), 0, std::nullopt, nullptr};
    const service::IPCCaller stranger{::getpid(), 777, std::nullopt, nullptr};

    IPCCommandRig();
    explicit IPCCommandRig(const Setup& setup);

    // The reply parsed; a reply that is not JSON fails the test through the parse.
    nlohmann::json send(const nlohmann::json& request, const service::IPCCaller& caller);
    nlohmann::json send(const nlohmann::json& request) { return send(request, productionApp); }
    // Runs the hardware work the commands queued for the engine (the battery passes).
    void runEngineWork() { static_cast<platform::ManualQueue&>(engine->runtimeControlQueue()).runUntilIdle(); }
    std::string sendRaw(const std::string& request, const service::IPCCaller& caller);

    policy::PolicyEngine::PolicySnapshot policy() { return engine->takeSnapshot(); }
};

}  // namespace quillmar::testing
