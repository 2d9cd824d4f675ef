/*
 * Wires a policy engine, an ownership gate and a command server together over fakes. The
 * constructor builds the engine from the ports' collaborators first, then the server, and last
 * registers handlers that hold references to the engine and the ports. A request passes from send
 * to processRequest, where admission asks the gate and the engine through callbacks. The fakes
 * read most of their answers from the rig's fields at call time, so tests can change them between
 * requests.
 */
#include "tests/daemon/service/IPCCommandTestRig.h"

#include "daemon/service/IPCManagerBatteryCommands.h"
#include "daemon/service/IPCManagerFanCommands.h"
#include "daemon/service/IPCManagerOwnershipCommands.h"
#include "daemon/service/IPCManagerStatusCommands.h"
#include "daemon/service/IPCReplies.h"

namespace quillmar::testing {

using nlohmann::json;

IPCCommandRig::Ports::Ports(IPCCommandRig& rig) : rig(rig) {
    // Set in the body because a constructor cannot initialise an inherited member in its
    // initialiser list.
    fanControlAllowed = true;
}

hardware::CPUSensorSnapshot IPCCommandRig::Ports::cpuSnapshot(platform::Clock::Duration at) {
    hardware::CPUSensorSnapshot snapshot;
    // An empty cpuTemp leaves the snapshot at its defaults, which is how a test plays a missing
    // reading.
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
    // Recorded before the result is known, so with chargeOK false a request for 60 still leaves 60
    // in the list.
    rig.chargeLimitsApplied.push_back(request.limit);
    return rig.chargeOK;
}

bool IPCCommandRig::StatusPorts::recordDebugHeartbeat(const service::IPCCaller& caller, platform::Clock::Duration now) {
    // The order matters: a switched-off renewal returns before the gate is touched, and the pid is
    // checked before it is dereferenced.
    return rig.debugHeartbeatRenews && caller.pid &&
           rig.gate.recordDebugHeartbeat(static_cast<pid_t>(*caller.pid), now);
}

json IPCCommandRig::StatusPorts::systemSnapshot() {
    return json{{"status", "ok"}, {"cpu", json::object()}};
}

hardware::BackendPowerSourceInfo IPCCommandRig::StatusPorts::readPowerSource() {
    hardware::BackendPowerSourceInfo info;
    info.batteryPresent = true;
    // Fixed at 64 and independent of batteryLevel, which starts at 80, so a reply shows which of
    // the two readings it used.
    info.batteryPercent = 64;
    return info;
}

json IPCCommandRig::StatusPorts::hardwareProfile() {
    return json{{"schema_version", "quillmar_hardware_profile.v2"}, {"fan_count", 2}};
}

std::string IPCCommandRig::StatusPorts::featureCatalogReply() {
    return service::jsonResponse(json{{"schema_version", "quillmar_backend_feature_catalog.v2"}});
}

IPCCommandRig::IPCCommandRig() : IPCCommandRig(Setup{}) {}

IPCCommandRig::IPCCommandRig(const Setup& setup) {
    auto c = ports.collaborators(arbitrator, deadManSwitch, events, clock, console.log());
    // Must be set before c is passed to the engine below.
    c.settingsStore = &settings;
    // Work on manual queues waits until it is run; runEngineWork does that for the runtime control
    // queue.
    engine = std::make_unique<policy::PolicyEngine>(
        std::make_unique<platform::ManualQueue>(policy::PolicyEngine::kConfigQueueLabel, clock),
        std::make_unique<platform::ManualQueue>(policy::PolicyEngine::kRuntimeControlQueueLabel, clock), c);

    service::IPCManager::Environment env;
    env.clock = &clock;
    env.console = &console.log();
    env.effectiveUserID = [] { return uid_t{0}; };
    env.expireDebugLeaseIfNeeded = [this](platform::Clock::Duration now) {
        gate.expireDebugIfNeeded(now, [] { return true; });
    };
    env.currentRuntimeOwner = [this] { return gate.snapshot().channel; };
    env.allowsMutation = [this](policy::QuillmarRuntimeChannel channel, const service::IPCCaller& caller,
                                platform::Clock::Duration now) {
        // A caller without a pid is refused here and never reaches the gate.
        return caller.pid && gate.allowsMutation(channel, static_cast<pid_t>(*caller.pid), now);
    };
    env.mutationFenceIsActive = [] { return false; };
    env.isShuttingDown = [this] { return wireShutdownIntoAdmission && engine->isShuttingDown(); };
    env.hardwareCapabilities = [this] { return capabilities; };
    env.requestQueue = setup.requestQueue;
    // Applies to socket clients; sendRaw names its caller itself.
    env.identifyPeer = [](const platform::PeerIdentity&) { return Peer::production; };
    service::IPCManager::Options options;
    options.socketPath = setup.socketPath;
    server = std::make_unique<service::IPCManager>(options, std::move(env));

    auto& table = server->commands();
    service::registerRuntimeOwnershipCommands(table, gate, [](const std::string&) { return true; });

    service::registerStatusCommands(table, {*engine, statusPorts});
    service::registerFanCommands(table, {*engine, arbitrator});
    // The lambda reads hardwareAnsweredAt on each call, so a test can set it after the rig is
    // built.
    service::registerBatteryCommands(table, {*engine, ports, [this] { return hardwareAnsweredAt; }});
}

std::string IPCCommandRig::sendRaw(const std::string& request, const service::IPCCaller& caller) {
    return server->processRequest(request, caller);
}

json IPCCommandRig::send(const json& request, const service::IPCCaller& caller) {
    // Throws if the reply is not JSON, so tests that expect odd replies use sendRaw.
    return json::parse(sendRaw(request.dump(), caller));
}

}  // namespace quillmar::testing
