#include "daemon/update/UpdateDaemonHealth.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>

#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonRequest.h"

namespace quillmar::update {
namespace {

namespace DaemonCommand = shared::DaemonCommand;
namespace DaemonRequest = shared::DaemonRequest;

bool isText(const nlohmann::json& object, const char* key, std::string_view value) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

bool isBoolean(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean();
}

}  // namespace

UpdateDaemonHealth::UpdateDaemonHealth(const UpdateEnvironment& environment, const UpdateLocations& locations,
                                       const UpdateToolRunner& tools)
    : environment_(environment), locations_(locations), tools_(tools) {}

bool UpdateDaemonHealth::trustedDaemonSocketExists() const {
    struct stat info {};
    if (::lstat(locations_.canonicalDaemonSocketURL.c_str(), &info) != 0) return false;
    return S_ISSOCK(info.st_mode) && info.st_uid == environment_.privilegedUID &&
           info.st_gid == environment_.sharedReadGID && (info.st_mode & 0777) == 0660;
}

int UpdateDaemonHealth::daemonRequestSeconds(double timeoutSeconds) {
    if (std::isnan(timeoutSeconds)) return 1;
    const double rounded = std::ceil(timeoutSeconds);
    if (rounded < 1) return 1;
    if (rounded > 30) return 30;
    return static_cast<int>(rounded);
}

std::optional<nlohmann::json> UpdateDaemonHealth::daemonJSONResponse(std::string_view request,
                                                                     double timeoutSeconds) const {
    const int seconds = daemonRequestSeconds(timeoutSeconds);
    auto reply = environment_.daemonSocket->exchange(locations_.canonicalDaemonSocketURL, request,
                                                     std::chrono::seconds(seconds), environment_.privilegedUID);
    if (!reply) return std::nullopt;
    auto object = nlohmann::json::parse(*reply, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    return object;
}

bool UpdateDaemonHealth::daemonCommandIsHealthy(std::string_view request, double timeoutSeconds) const {
    auto reply = daemonJSONResponse(request, timeoutSeconds);
    return reply && isText(*reply, "status", "ok");
}

UpdateDaemonHealth::InstallationDaemonHealth UpdateDaemonHealth::installationDaemonHealth(
    const nlohmann::json& hardwareProfile, const nlohmann::json& powerPolicy) {
    const bool healthy = isText(hardwareProfile, "status", "ok") &&
                         isText(hardwareProfile, "schema_version", "quillmar_hardware_profile.v2") &&
                         isBoolean(hardwareProfile, "supports_battery_smc_control") &&
                         isBoolean(powerPolicy, "system_sleep_disabled_by_quillmar") &&
                         isText(powerPolicy, "status", "ok");
    return healthy ? InstallationDaemonHealth::healthy : InstallationDaemonHealth::unhealthy;
}

bool UpdateDaemonHealth::waitForDaemonHealth(double timeoutSeconds) const {
    const auto deadline = environment_.clock->uptime() +
                          std::chrono::duration_cast<platform::Clock::Duration>(
                              std::chrono::duration<double>(std::isfinite(timeoutSeconds) ? timeoutSeconds : 0));
    for (;;) {
        const bool socket = trustedDaemonSocketExists();
        bool running = false;
        try {
            auto job = tools_.runAllowingFailure("/bin/launchctl", {"print", "system/com.quillmar.node"}, std::nullopt,
                                                 UpdateToolRunner::kToolTimeoutSeconds);
            running = job.exitCode == 0 && job.combinedOutput.find("state = running") != std::string::npos;
        } catch (const std::exception& error) {
            environment_.logFailure("cannot ask launchd whether the daemon runs", error.what());
        }
        if (socket && running) {
            if (auto hardware = daemonJSONResponse(DaemonRequest::bare(DaemonCommand::getHardwareProfile), 2)) {
                if (auto policy = daemonJSONResponse(DaemonRequest::bare(DaemonCommand::getPowerPolicyState), 2)) {
                    if (installationDaemonHealth(*hardware, *policy) == InstallationDaemonHealth::healthy) return true;
                }
            }
        }
        environment_.sleep(1.0);
        if (environment_.clock->uptime() >= deadline) return false;
    }
}

bool UpdateDaemonHealth::powerPolicyIsVanilla(const nlohmann::json& reply) {
    if (!reply.is_object()) return false;
    auto status = reply.find("status");
    if (status == reply.end() || !status->is_string() || status->get<std::string>() != "ok") return false;
    for (const char* key : {"charge_limit_enabled", "charge_protector_enabled", "safety_drain_enabled",
                            "safety_drain_active", "heat_protection_enabled", "one_time_full_charge_active",
                            "system_sleep_disabled_by_quillmar", "fan_policy_enabled", "smart_app_preset_enabled"}) {
        auto flag = reply.find(key);
        if (flag == reply.end() || !flag->is_boolean() || flag->get<bool>()) return false;
    }
    auto fallback = reply.find("hardware_fallback_active");
    return fallback != reply.end() && fallback->is_boolean() && fallback->get<bool>();
}

bool UpdateDaemonHealth::daemonPowerPolicyIsVanilla() const {
    auto reply = daemonJSONResponse(DaemonRequest::bare(DaemonCommand::getPowerPolicyState), 2);
    return reply && powerPolicyIsVanilla(*reply);
}

}  // namespace quillmar::update
