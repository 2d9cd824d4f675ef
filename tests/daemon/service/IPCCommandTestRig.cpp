#include "tests/daemon/service/IPCCommandTestRig.h"

#include "daemon/service/IPCManagerBatteryCommands.h"
#include "daemon/service/IPCManagerFanCommands.h"
#include "daemon/service/IPCManagerOwnershipCommands.h"
#include "daemon/service/IPCManagerStatusCommands.h"

namespace quillmar::testing {

using nlohmann::json;

IPCCommandRig::Ports::Ports(IPCCommandRig& rig) : rig(rig) {
    fanControlAllowed = true;
}

hardware::CPUSensorSnapshot IPCCommandRig::Ports::cpuSnapshot(platform::Clock::WallTime at) {
    hardware::CPUSensorSnapshot snapshot;
    if (rig.cpuTemp) snapshot = {rig.cpuTemp, "TC0P", at, true};
    return snapshot;
}

hardware::BackendPowerSourceInfo IPCCommandRig::Ports::powerSource() {
    hardware::BackendPowerSourceInfo info;
    info.batteryPresent = true;
    info.powerSourceState = "AC Power";
    return info;
}

bool IPCCommandRig::Ports::enableLimit(const hardware::ChargeLimitRequest& request) {
    rig.chargeLimitsApplied.push_back(request.limit);
    return rig.chargeOK;
}

IPCCommandRig::IPCCommandRig() {
    auto c = ports.collaborators(arbitrator, deadManSwitch, events, clock, console.log());
    c.settingsStore = &settings;
    engine = std::make_unique<policy::PolicyEngine>(
        std::make_unique<platform::ManualQueue>(policy::PolicyEngine::kConfigQueueLabel, clock),
        std::make_unique<platform::ManualQueue>(policy::PolicyEngine::kRuntimeControlQueueLabel, clock), c);

    service::IPCManager::Environment env;
    env.clock = &clock;
    env.console = &console.log();
    env.effectiveUserID = [] { return uid_t{0}; };
    env.expireDebugLeaseIfNeeded = [this](platform::Clock::WallTime now) {
        gate.expireDebugIfNeeded(now, [] { return true; });
    };
    env.currentRuntimeOwner = [this](platform::Clock::WallTime now) { return gate.snapshot(now).channel; };
    env.allowsMutation = [this](policy::QuillmarRuntimeChannel channel, const service::IPCCaller& caller,
                                platform::Clock::WallTime now) {
        return caller.pid && gate.allowsMutation(channel, static_cast<pid_t>(*caller.pid), now);
    };
    env.mutationFenceIsActive = [] { return false; };
    env.isShuttingDown = [this] { return wireShutdownIntoAdmission && engine->isShuttingDown(); };
    env.hardwareCapabilities = [this] { return capabilities; };
    server = std::make_unique<service::IPCManager>(service::IPCManager::Options{}, std::move(env));

    auto& table = server->commands();
    service::registerRuntimeOwnershipCommands(table, gate, [](const std::string&) { return true; });

    service::StatusCommandServices status;
    status.engine = engine.get();
    status.recordDebugHeartbeat = [this](const service::IPCCaller& caller, platform::Clock::WallTime now) {
        return debugHeartbeatRenews && caller.pid && gate.recordDebugHeartbeat(static_cast<pid_t>(*caller.pid), now);
    };
    status.helperFailureHeartbeatState = [this] { return helperIncident; };
    status.readCPUSensorSnapshot = [this](platform::Clock::WallTime at) {
        hardware::CPUSensorSnapshot snapshot;
        if (cpuTemp) snapshot = {cpuTemp, "TC0P", at, true};
        return snapshot;
    };
    status.readFanRPM = [](int index) { return index == 0 ? 1800 : 2100; };
    status.batteryPercentage = [this] { return batteryLevel; };
    status.systemSnapshot = [] { return json{{"status", "ok"}, {"cpu", json::object()}}; };
    status.readPowerSource = [] {
        hardware::BackendPowerSourceInfo info;
        info.batteryPresent = true;
        info.batteryPercent = 64;
        return info;
    };
    status.hardwareProfile = [] { return json{{"schema_version", "quillmar_hardware_profile.v2"}, {"fan_count", 2}}; };
    status.featureCatalog = [] { return json{{"schema_version", "quillmar_backend_feature_catalog.v2"}}; };
    service::registerStatusCommands(table, std::move(status));

    service::registerFanCommands(table, {engine.get(), &arbitrator});

    service::BatteryCommandServices battery;
    battery.engine = engine.get();
    battery.lastChargeApply = [this] { return lastChargeApply; };
    service::registerBatteryCommands(table, std::move(battery));
}

std::string IPCCommandRig::sendRaw(const std::string& request, const service::IPCCaller& caller) {
    return server->processRequest(request, caller);
}

json IPCCommandRig::send(const json& request, const service::IPCCaller& caller) {
    return json::parse(sendRaw(request.dump(), caller));
}

}  // namespace quillmar::testing
