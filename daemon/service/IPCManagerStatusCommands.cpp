#include "daemon/service/IPCManagerStatusCommands.h"

#include "daemon/policy/PolicyEngine.h"
#include "daemon/service/IPCReplies.h"
#include "daemon/service/IPCShutdownRefusal.h"
#include "shared/DaemonLink/DaemonCommands.h"

namespace quillmar::service {

namespace DaemonCommand = shared::DaemonCommand;
namespace {

using nlohmann::json;
using HardwareStep = policy::PolicyEngine::HardwareStep;

constexpr std::string_view kResetOK = R"({"status":"ok"})";

std::string appHeartbeat(const StatusCommandServices& services, const IPCCommandContext& context) {
    if (auto refused = refuseWhileShuttingDown(services.engine)) return *refused;
    if (context.caller.peer == AuthorizedQuillmarRuntimePeer::debug &&
        !services.readings.recordDebugHeartbeat(context.caller, context.uptime)) {
        return errorResponse("ERR_DEBUG_RUNTIME_EXPIRED", "debug runtime lease expired");
    }
    // The engine renews nothing once shutdown has begun, which may have happened since the
    // check above. A restore the heartbeat makes due waits for the hardware on the
    // runtime-control queue; the heartbeat does not wait for it.
    if (!services.engine.recordAppHeartbeat(HardwareStep::queued)) {
        return shuttingDownResponse();
    }
    json reply = {{"status", "ok"}};
    if (auto incident = services.readings.helperFailureHeartbeatState(); incident && incident->is_object()) {
        // The incident's fields win over any key of the same name.
        for (const auto& [key, value] : incident->items()) reply[key] = value;
    }
    return jsonResponse(reply);
}

// The policy is off at once; the hardware follows on the runtime-control queue, and the
// caller hears whether it was verified, or by the deadline that it is still being carried out.
IPCReply resetToVanilla(const StatusCommandServices& services) {
    auto& engine = services.engine;
    auto ticket = engine.prepareResetToVanilla("ipc request", {.forceHardwareVerification = true});
    return IPCReply::continueOn(IPCCommandLane::runtimeControl, [&engine, ticket]() mutable {
        if (engine.completeResetToVanilla(std::move(ticket))) return std::string(kResetOK);
        return errorResponse("ERR_VANILLA_RESET_FAILED",
                             "fan, battery, or sleep control did not verify macOS defaults");
    });
}

std::string status(const StatusCommandServices& services, const IPCCommandContext& context) {
    auto& readings = services.readings;
    const auto snapshot = readings.readCPUSensorSnapshot(context.uptime);
    const auto battery = readings.batteryPercentage();
    // An unreadable battery level is reported as unknown, never as a made-up percentage.
    return jsonResponse({{"status", "ok"},
                         {"cpu_temp", snapshot.temperature ? json(*snapshot.temperature) : json(nullptr)},
                         {"cpu_sensor_verified", snapshot.isVerified},
                         {"cpu_sensor_source", snapshot.sourceKey ? json(*snapshot.sourceKey) : json(nullptr)},
                         {"fan0", readings.readFanRPM(0)},
                         {"fan1", readings.readFanRPM(1)},
                         {"battery_percent", battery ? json(*battery) : json(nullptr)}});
}

std::string powerSourceInfo(const StatusCommandServices& services) {
    json reply = services.readings.readPowerSource().toDictionary();
    if (!reply.is_object()) reply = json::object();
    reply["status"] = "ok";
    return jsonResponse(reply);
}

}  // namespace

void registerStatusCommands(IPCCommandTable& table, StatusCommandServices services) {
    auto shared = std::make_shared<const StatusCommandServices>(services);
    table.add(DaemonCommand::appHeartbeat,
              [shared](const IPCCommandContext& context) { return appHeartbeat(*shared, context); });
    // Its hardware part continues on the runtime-control queue, answered by the longer deadline.
    table.add(
        DaemonCommand::resetToVanilla, [shared](const IPCCommandContext&) { return resetToVanilla(*shared); },
        IPCCommandLane::request, IPCReplyDeadline::returnToDefaults);
    table.add(DaemonCommand::getStatus,
              [shared](const IPCCommandContext& context) { return status(*shared, context); });
    table.add(DaemonCommand::getSystemSnapshot,
              [shared](const IPCCommandContext&) { return jsonResponse(shared->readings.systemSnapshot()); });
    table.add(DaemonCommand::getPowerSourceInfo,
              [shared](const IPCCommandContext&) { return powerSourceInfo(*shared); });
    table.add(DaemonCommand::getHardwareProfile,
              [shared](const IPCCommandContext&) { return jsonResponse(shared->readings.hardwareProfile()); });
    table.add(DaemonCommand::getBackendFeatureCatalog,
              [shared](const IPCCommandContext&) { return shared->readings.featureCatalogReply(); });
}

}  // namespace quillmar::service
