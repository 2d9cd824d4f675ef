#include <algorithm>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {
namespace {

nlohmann::json command(std::string_view name) {
    return nlohmann::json{{"cmd", name}};
}

nlohmann::json encodePoints(const fancurve::FanCurveSettings& curve) {
    nlohmann::json points = nlohmann::json::array();
    for (const auto& point : curve.points) points.push_back({{"temp", point.temperature}, {"fan", point.fanPercent}});
    return points;
}

// The state of an accepted disk-eject reply that carries a Boolean "suppressed".
std::optional<DiskEjectWarningState> diskEjectState(const DaemonClient::OptionalReply& reply) {
    if (!shared::ReplyFields::isOk(reply)) return std::nullopt;
    auto suppressed = shared::ReplyFields::boolean(*reply, "suppressed");
    if (!suppressed) return std::nullopt;
    return DiskEjectWarningState{*suppressed, shared::ReplyFields::boolean(*reply, "restart_required").value_or(true)};
}

}  // namespace

bool DaemonClient::sendForStatus(const nlohmann::json& request) {
    return shared::ReplyFields::isOk(sendCommand(request));
}

DaemonClient::OptionalReply DaemonClient::sendForOkReply(const nlohmann::json& request) {
    auto reply = sendCommand(request);
    if (!shared::ReplyFields::isOk(reply)) return std::nullopt;
    return reply;
}

std::optional<DaemonStatus> DaemonClient::getStatus() {
    auto reply = sendCommand(command("get_status"));
    if (!reply) return std::nullopt;
    return DaemonStatus::fromReply(*reply);
}

DiskEjectWarningReadback DaemonClient::decodeDiskEjectWarningReadback(const OptionalReply& reply) {
    if (!reply) return {std::nullopt, "daemon_unavailable"};
    if (auto state = diskEjectState(reply)) return {state, std::nullopt};
    return {std::nullopt, shared::ReplyFields::text(*reply, "code").value_or("invalid_readback")};
}

DiskEjectWarningReadback DaemonClient::getDiskEjectWarningReadback() {
    return decodeDiskEjectWarningReadback(sendCommand(command("get_disk_eject_warning_state")));
}

std::optional<DiskEjectWarningState> DaemonClient::setDiskEjectWarningSuppressed(bool suppressed) {
    auto request = command("set_disk_eject_warning_suppressed");
    request["suppressed"] = suppressed;
    return diskEjectState(sendCommand(request));
}

bool DaemonClient::setFanMode(std::int64_t index, const std::string& mode) {
    auto request = command("set_fan_mode");
    request["index"] = index;
    request["mode"] = mode;
    return sendForStatus(request);
}

bool DaemonClient::setFanRPM(std::int64_t index, std::int64_t rpm) {
    auto request = command("set_fan_rpm");
    request["index"] = index;
    request["rpm"] = rpm;
    return sendForStatus(request);
}

bool DaemonClient::setChargeLimit(std::int64_t limit) {
    auto request = command("set_charge_limit");
    request["limit"] = limit;
    return sendForStatus(request);
}

DaemonClient::OptionalReply DaemonClient::setBatteryConfigResponse(
    bool enabled, std::int64_t limit, bool chargeProtector, std::int64_t drop, bool heat, double maxTemp,
    bool safetyDrain, const std::string& safetyDrainTargetMode, std::optional<std::int64_t> safetyDrainTargetPercent) {
    auto request = command("set_battery_config");
    request["enabled"] = enabled;
    request["limit"] = limit;
    request["charge_protector"] = chargeProtector;
    request["drop"] = drop;
    request["heat_prot"] = heat;
    request["max_temp"] = maxTemp;
    request["safety_drain"] = safetyDrain;
    request["safety_drain_target_mode"] = safetyDrainTargetMode;
    if (safetyDrainTargetPercent) request["safety_drain_target_percent"] = *safetyDrainTargetPercent;
    return sendCommand(request);
}

bool DaemonClient::sendAppHeartbeat() {
    return sendForStatus(command("app_heartbeat"));
}

DaemonClient::OptionalReply DaemonClient::sendAppHeartbeatResponse() {
    return sendCommand(command("app_heartbeat"));
}

DaemonClient::OptionalReply DaemonClient::acquireDebugRuntime() {
    return sendCommand(command("acquire_debug_runtime"));
}

bool DaemonClient::releaseDebugRuntime() {
    return sendForStatus(command("release_debug_runtime"));
}

DaemonClient::OptionalReply DaemonClient::getRuntimeOwnership() {
    return sendForOkReply(command("get_runtime_ownership"));
}

DaemonClient::OptionalReply DaemonClient::getUserSettingsState() {
    return sendForOkReply(command("get_user_settings_state"));
}

bool DaemonClient::reloadUserSettings() {
    return sendForStatus(command("reload_user_settings"));
}

DaemonClient::OptionalReply DaemonClient::reloadUserSettingsResponse() {
    return sendCommand(command("reload_user_settings"));
}

bool DaemonClient::resetToVanilla() {
    return sendForStatus(command("reset_to_vanilla"));
}

DaemonClient::OptionalReply DaemonClient::getSystemSnapshot() {
    return sendForOkReply(command("get_system_snapshot"));
}

DaemonClient::OptionalReply DaemonClient::getHardwareProfile() {
    return sendForOkReply(command("get_hardware_profile"));
}

DaemonClient::OptionalReply DaemonClient::getPowerPolicyState() {
    return sendForOkReply(command("get_power_policy_state"));
}

DaemonClient::OptionalReply DaemonClient::getPowerSourceInfo() {
    return sendForOkReply(command("get_power_source_info"));
}

DaemonClient::OptionalReply DaemonClient::verifyUpdatePackage(const std::string& pkgPath,
                                                              const std::string& expectedSHA256,
                                                              const std::string& expectedVersion,
                                                              const std::string& expectedBundleVersion) {
    auto request = command("verify_update_package");
    request["pkg_path"] = pkgPath;
    request["expected_sha256"] = expectedSHA256;
    request["expected_version"] = expectedVersion;
    request["expected_bundle_version"] = expectedBundleVersion;
    return sendForOkReply(request);
}

DaemonClient::OptionalReply DaemonClient::installUserInitiatedUpdatePackage(const std::string& pkgPath,
                                                                            const std::string& expectedSHA256,
                                                                            const std::string& expectedVersion,
                                                                            const std::string& expectedBundleVersion) {
    auto outcome =
        installUserInitiatedUpdatePackageOutcome(pkgPath, expectedSHA256, expectedVersion, expectedBundleVersion);
    if (!shared::ReplyFields::isOk(outcome.reply)) return std::nullopt;
    return outcome.reply;
}

DaemonClient::CommandOutcome DaemonClient::installUserInitiatedUpdatePackageOutcome(
    const std::string& pkgPath, const std::string& expectedSHA256, const std::string& expectedVersion,
    const std::string& expectedBundleVersion) {
    auto request = command("install_update_package");
    request["pkg_path"] = pkgPath;
    request["expected_sha256"] = expectedSHA256;
    request["expected_version"] = expectedVersion;
    request["expected_bundle_version"] = expectedBundleVersion;
    request["user_confirmed"] = true;
    return sendCommandOutcome(request);
}

DaemonClient::OptionalReply DaemonClient::getUpdateInstallationState() {
    if (auto reply = sendForOkReply(command("get_update_installation_state"))) return reply;
    return readTrustedUpdateInstallationStatus();
}

bool DaemonClient::acknowledgeUpdateAppRelaunch(const std::string& transactionID) {
    auto request = command("ack_update_app_relaunch");
    request["transaction_id"] = transactionID;
    return sendForStatus(request);
}

DaemonClient::OptionalReply DaemonClient::getEvidenceEvents(std::int64_t limit,
                                                            const std::optional<std::string>& policyPrefix) {
    auto request = command("get_evidence_events");
    request["limit"] = limit;
    if (policyPrefix && !policyPrefix->empty()) request["policy_prefix"] = *policyPrefix;
    return sendForOkReply(request);
}

DaemonClient::OptionalReply DaemonClient::getDiagnosticEvents(std::int64_t limit) {
    auto request = command("get_diagnostic_events");
    request["limit"] = limit;
    return sendForOkReply(request);
}

bool DaemonClient::requestOneTimeFullCharge(std::optional<std::int64_t> restoreLimit) {
    auto request = command("request_one_time_full_charge");
    if (restoreLimit) request["restore_limit"] = *restoreLimit;
    return sendForStatus(request);
}

bool DaemonClient::setCloudAlertSettings(bool enabled, const std::string& userID, const std::string& webhookURL,
                                         std::int64_t intervalSeconds) {
    return shared::ReplyFields::isOk(setCloudAlertSettingsResponse(enabled, userID, webhookURL, intervalSeconds));
}

DaemonClient::OptionalReply DaemonClient::setCloudAlertSettingsResponse(bool enabled, const std::string& userID,
                                                                        const std::string& webhookURL,
                                                                        std::int64_t intervalSeconds) {
    auto request = command("set_cloud_alert_settings");
    request["enabled"] = enabled;
    request["user_id"] = userID;
    request["webhook_url"] = webhookURL;
    request["interval_seconds"] = intervalSeconds;
    return sendCommand(request);
}

DaemonClient::OptionalReply DaemonClient::getCloudAlertSettings() {
    return sendForOkReply(command("get_cloud_alert_settings"));
}

bool DaemonClient::clearCloudAlertSettings() {
    return sendForStatus(command("clear_cloud_alert_settings"));
}

bool DaemonClient::setSmartTargetConfig(bool enabled, double targetTemperature, double memoryPressureBoost) {
    auto request = command("set_smart_target_config");
    request["targets"] = nlohmann::json::object();
    if (enabled) {
        double memory = std::min(targetTemperature - memoryPressureBoost, 120.0);
        if (memory < 0) memory = 0;
        request["targets"] = {
            {"CPU", targetTemperature}, {"GPU", targetTemperature}, {"VRAM", targetTemperature}, {"Memory", memory}};
    }
    return sendForStatus(request);
}

bool DaemonClient::setSmartTargetConfig(bool enabled, double cpuTarget, double gpuTarget, double ssdTarget) {
    auto request = command("set_smart_target_config");
    request["targets"] = nlohmann::json::object();
    if (enabled) request["targets"] = {{"CPU", cpuTarget}, {"GPU", gpuTarget}, {"SSD", ssdTarget}};
    return sendForStatus(request);
}

bool DaemonClient::setSurvivalThrottling(bool enabled, double thermalTripCelsius, double memoryTripRatio) {
    auto request = command("set_survival_throttling");
    request["enabled"] = enabled;
    request["threshold"] = thermalTripCelsius;
    request["cooldown_target"] =
        std::max(std::min(thermalTripCelsius - 10 * memoryTripRatio, thermalTripCelsius - 1), 60.0);
    return sendForStatus(request);
}

SleepRuntimeApplyResult DaemonClient::decodeSleepRuntimeApplyResult(const OptionalReply& reply, bool requestedEnabled) {
    if (reply) {
        auto status = shared::ReplyFields::text(*reply, "status");
        auto requested = shared::ReplyFields::boolean(*reply, "requested_enabled");
        auto effective = shared::ReplyFields::boolean(*reply, "effective_enabled");
        // A refusal that carries both flags is still the daemon's word on the state.
        if (status && requested && effective)
            return {.succeeded = *status == "ok",
                    .requestedEnabled = *requested,
                    .effectiveEnabled = *effective,
                    .lowBatteryVanillaActive =
                        shared::ReplyFields::boolean(*reply, "low_battery_vanilla_active").value_or(false),
                    .code = shared::ReplyFields::text(*reply, "code"),
                    .stateAuthoritative = true};
    }
    return {.succeeded = false,
            .requestedEnabled = requestedEnabled,
            .effectiveEnabled = false,
            .lowBatteryVanillaActive = false,
            .code = "ERR_INVALID_SLEEP_APPLY_RESPONSE",
            .stateAuthoritative = false};
}

SleepRuntimeApplyResult DaemonClient::setSystemSleepDisabledResult(bool enabled,
                                                                   std::optional<std::int64_t> batteryCutoffPercent,
                                                                   SleepIntent intent) {
    auto request = command("set_system_sleep_disabled");
    request["enabled"] = enabled;
    if (batteryCutoffPercent) request["battery_cutoff_percent"] = *batteryCutoffPercent;
    request["persist_user_intent"] = intent == SleepIntent::persistUserIntent;
    return decodeSleepRuntimeApplyResult(sendCommand(request), enabled);
}

bool DaemonClient::setFanConfig(FanMode mode, bool unified, const fancurve::FanCurveSettings& leftCurve,
                                const fancurve::FanCurveSettings& rightCurve,
                                const std::optional<std::string>& presetName, bool smartAppPreset) {
    return shared::ReplyFields::isOk(
        setFanConfigResponse(mode, unified, leftCurve, rightCurve, presetName, smartAppPreset));
}

DaemonClient::OptionalReply DaemonClient::setFanConfigResponse(FanMode mode, bool unified,
                                                               const fancurve::FanCurveSettings& leftCurve,
                                                               const fancurve::FanCurveSettings& rightCurve,
                                                               const std::optional<std::string>& presetName,
                                                               bool smartAppPreset) {
    auto request = command("set_fan_config");
    request["mode"] = mode == FanMode::manual ? "manual" : "auto";
    request["unified"] = unified;
    request["left_points"] = encodePoints(leftCurve);
    request["right_points"] = encodePoints(rightCurve);
    request["preset_name"] = presetName.value_or(leftCurve.name);
    request["smart_app_preset"] = smartAppPreset;
    return sendCommand(request);
}

}  // namespace quillmar::controlcore
