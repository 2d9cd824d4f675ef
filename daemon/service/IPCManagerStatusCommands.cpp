#include "daemon/service/IPCManagerStatusCommands.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <utility>

#include "daemon/hardware/BackendFeatureCatalog.h"
#include "daemon/hardware/BackendHardwareProfile.h"
#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/hardware/PowerSourceMonitor.h"
#include "daemon/hardware/SMCHelper.h"
#include "daemon/hardware/SystemMonitor.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/RuntimeOwnershipGate.h"
#include "daemon/service/IPCReplies.h"
#include "daemon/service/IPCShutdownRefusal.h"
#include "daemon/service/RecentReading.h"

namespace quillmar::service {
namespace {

using nlohmann::json;

constexpr std::string_view kResetOK = R"({"status":"ok"})";

std::string appHeartbeat(const StatusCommandServices& services, const IPCCommandContext& context) {
    if (auto refused = refuseWhileShuttingDown(*services.engine)) return *refused;
    if (context.caller.peer == AuthorizedQuillmarRuntimePeer::debug) {
        const bool renewed =
            services.recordDebugHeartbeat && services.recordDebugHeartbeat(context.caller, context.now);
        if (!renewed) return errorResponse("ERR_DEBUG_RUNTIME_EXPIRED", "debug runtime lease expired");
    }
    // The engine renews nothing once shutdown has begun, which may have happened since the
    // check above.
    if (!services.engine->recordAppHeartbeat()) {
        return shuttingDownResponse();
    }
    json reply = {{"status", "ok"}};
    if (services.helperFailureHeartbeatState) {
        if (auto incident = services.helperFailureHeartbeatState(); incident && incident->is_object()) {
            // The incident's fields win over any key of the same name.
            for (const auto& [key, value] : incident->items()) reply[key] = value;
        }
    }
    return jsonResponse(reply);
}

std::string resetToVanilla(const StatusCommandServices& services) {
    if (services.engine->resetToVanilla("ipc request", {.forceHardwareVerification = true}))
        return std::string(kResetOK);
    return errorResponse("ERR_VANILLA_RESET_FAILED", "fan, battery, or sleep control did not verify macOS defaults");
}

std::string status(const StatusCommandServices& services, const IPCCommandContext& context) {
    const auto snapshot =
        services.readCPUSensorSnapshot ? services.readCPUSensorSnapshot(context.now) : hardware::CPUSensorSnapshot{};
    const auto fan = [&](int index) { return services.readFanRPM ? services.readFanRPM(index) : 0; };
    const auto battery = services.batteryPercentage ? services.batteryPercentage() : std::nullopt;
    // An unreadable battery level is reported as unknown, never as a made-up percentage.
    return jsonResponse({{"status", "ok"},
                         {"cpu_temp", snapshot.temperature ? json(*snapshot.temperature) : json(nullptr)},
                         {"cpu_sensor_verified", snapshot.isVerified},
                         {"cpu_sensor_source", snapshot.sourceKey ? json(*snapshot.sourceKey) : json(nullptr)},
                         {"fan0", fan(0)},
                         {"fan1", fan(1)},
                         {"battery_percent", battery ? json(*battery) : json(nullptr)}});
}

std::string powerSourceInfo(const StatusCommandServices& services) {
    json reply = services.readPowerSource ? services.readPowerSource().toDictionary() : json::object();
    if (!reply.is_object()) reply = json::object();
    reply["status"] = "ok";
    return jsonResponse(reply);
}

std::string dictionaryReply(const std::function<json()>& source) {
    return jsonResponse(source ? source() : json::object());
}

}  // namespace

void registerStatusCommands(IPCCommandTable& table, StatusCommandServices services) {
    auto shared = std::make_shared<const StatusCommandServices>(std::move(services));
    table.add("app_heartbeat", [shared](const IPCCommandContext& context) { return appHeartbeat(*shared, context); });
    table.add("reset_to_vanilla", [shared](const IPCCommandContext&) { return resetToVanilla(*shared); });
    table.add("get_status", [shared](const IPCCommandContext& context) { return status(*shared, context); });
    table.add("get_system_snapshot",
              [shared](const IPCCommandContext&) { return dictionaryReply(shared->systemSnapshot); });
    table.add("get_power_source_info", [shared](const IPCCommandContext&) { return powerSourceInfo(*shared); });
    table.add("get_hardware_profile",
              [shared](const IPCCommandContext&) { return dictionaryReply(shared->hardwareProfile); });
    table.add("get_backend_feature_catalog",
              [shared](const IPCCommandContext&) { return dictionaryReply(shared->featureCatalog); });
}

void registerStatusCommands(IPCCommandTable& table) {
    StatusCommandServices services;
    services.engine = &policy::PolicyEngine::shared();
    services.recordDebugHeartbeat = [](const IPCCaller& caller, platform::Clock::WallTime now) {
        auto& gate = policy::RuntimeOwnershipGate::shared();
        // The lease names the process the kernel identified at accept, never a bare pid.
        if (caller.identity) return gate.recordDebugHeartbeat(*caller.identity, now);
        return caller.pid && gate.recordDebugHeartbeat(static_cast<pid_t>(*caller.pid), now);
    };
    services.helperFailureHeartbeatState = [] {
        return hardware::ChargeLimiter::shared().helperFailureHeartbeatState();
    };
    services.readCPUSensorSnapshot = [](platform::Clock::WallTime now) {
        return hardware::SMCHelper::shared().readCPUSensorSnapshot(now);
    };
    services.readFanRPM = [](int index) { return hardware::SMCHelper::shared().readFanRPM(index); };
    // The reply's sensor figures come from the tick's last reading, up to a second old; the
    // battery level, which costs a pmset run, is read at most once a second too, so that many
    // clients asking at once do not each hold the runtime-control queue for a run of their own.
    auto battery = std::make_shared<RecentReading<std::optional<int>>>(
        [] { return hardware::SMCHelper::shared().getBatteryPercentage(); }, platform::SystemClock::shared(),
        std::chrono::seconds(1));
    services.batteryPercentage = [battery] { return (*battery)(); };
    services.systemSnapshot = [] { return hardware::SystemMonitor::shared().snapshotResponse(); };
    services.readPowerSource = [] { return hardware::PowerSourceMonitor::shared().read(); };
    services.hardwareProfile = [] { return hardware::BackendHardwareProfile::shared().response(); };
    services.featureCatalog = [] { return hardware::BackendFeatureCatalog::response(); };
    registerStatusCommands(table, std::move(services));
}

}  // namespace quillmar::service
