#include "daemon/service/FeatureGateEnforcer.h"

#include <array>
#include <utility>

namespace quillmar::service {
namespace {

using Requirement = CommandHardwareRequirement;

constexpr std::array<std::pair<std::string_view, Requirement>, 17> kMutatingCommands = {{
    {"set_fan_rpm", Requirement::fanControl},
    {"set_fan_mode", Requirement::fanControl},
    {"set_fan_curve", Requirement::fanControl},
    {"set_fan_config", Requirement::fanControl},
    {"set_smart_target_config", Requirement::fanControl},
    {"set_survival_throttling", Requirement::fanControl},
    {"set_charge_limit", Requirement::batteryControl},
    {"set_battery_config", Requirement::batteryControl},
    {"request_one_time_full_charge", Requirement::batteryControl},
    {"app_heartbeat", Requirement::none},
    {"reload_user_settings", Requirement::none},
    {"set_fleet_devices", Requirement::none},
    {"set_system_sleep_disabled", Requirement::none},
    {"set_cloud_alert_settings", Requirement::none},
    {"enqueue_local_alert", Requirement::none},
    {"flush_local_alert_queue", Requirement::none},
    {"set_disk_eject_warning_suppressed", Requirement::none},
}};

}  // namespace

const std::set<std::string, std::less<>>& FeatureGateEnforcer::readOnlyCommands() {
    static const std::set<std::string, std::less<>> commands = {
        "get_status",
        "get_backend_feature_catalog",
        "get_hardware_profile",
        "get_system_snapshot",
        "get_power_policy_state",
        "get_power_source_info",
        "get_update_installation_state",
        "get_runtime_ownership",
        "get_user_settings_state",
        "get_cloud_alert_settings",
        "get_local_alert_queue",
        "get_diagnostic_events",
        "get_evidence_events",
        "get_diagnostic_package_preview",
        "export_diagnostic_bundle",
        "run_interlock_smoke",
        "get_disk_eject_warning_state",
    };
    return commands;
}

const std::set<std::string, std::less<>>& FeatureGateEnforcer::alwaysAllowedCommands() {
    static const std::set<std::string, std::less<>> commands = {
        "reset_to_vanilla",       "ack_update_app_relaunch", "clear_cloud_alert_settings", "verify_update_package",
        "install_update_package", "acquire_debug_runtime",   "release_debug_runtime",
    };
    return commands;
}

CommandHardwareRequirement FeatureGateEnforcer::requirement(std::string_view command, const nlohmann::json&) {
    for (const auto& [name, requirement] : kMutatingCommands) {
        if (name == command) return requirement;
    }
    return Requirement::unknownCommand;
}

CommandGateDecision FeatureGateEnforcer::evaluate(std::string_view command, const nlohmann::json& request,
                                                  const std::optional<BackendHardwareCapabilities>& capabilities,
                                                  const CapabilityProvider& provider) {
    if (alwaysAllowedCommands().contains(command) || readOnlyCommands().contains(command)) {
        return CommandGateDecision::allow();
    }
    const auto requirement = FeatureGateEnforcer::requirement(command, request);
    switch (requirement) {
        case Requirement::none:
            return CommandGateDecision::allow();
        case Requirement::unknownCommand:
            return CommandGateDecision::deny("ERR_UNKNOWN_COMMAND", "Unknown IPC command.");
        case Requirement::fanControl:
        case Requirement::batteryControl:
            break;
    }
    // A provider that cannot answer leaves every capability missing.
    const BackendHardwareCapabilities available =
        capabilities ? *capabilities : (provider ? provider() : BackendHardwareCapabilities{});
    // A machine that does not answer is not one without fans or battery: the command may work
    // again once it does, so the caller is told it is unavailable, not unsupported.
    if (!available.hardwareReachable) {
        return CommandGateDecision::deny("ERR_HARDWARE_UNAVAILABLE",
                                         requirement == Requirement::fanControl
                                             ? "Fan control is unavailable: the hardware is not answering."
                                             : "Battery control is unavailable: the hardware is not answering.");
    }
    if (requirement == Requirement::fanControl) {
        if (available.supportsSMCFanControl) return CommandGateDecision::allow();
        return CommandGateDecision::deny("ERR_HARDWARE_UNSUPPORTED", "Fan control is not supported on this Mac.");
    }
    if (available.supportsBatterySMCControl) return CommandGateDecision::allow();
    return CommandGateDecision::deny("ERR_HARDWARE_UNSUPPORTED", "Battery control is not supported on this Mac.");
}

}  // namespace quillmar::service
