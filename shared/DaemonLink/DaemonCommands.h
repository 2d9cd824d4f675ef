/*
 * Holds the wire names of the daemon's socket commands as string constants, grouped by subject. A
 * request carries its name under DaemonField::command, with its other keys from the same
 * namespace. Renaming a constant leaves the protocol alone, but changing its text cuts off a
 * client or daemon still built with the old one. The constants are pointers, so a received name
 * has to be compared by content: == between two const char* compares addresses.
 */
#pragma once

// The daemon's socket commands as both sides spell them: the daemon registers its handlers
// under these names and every client sends them, so a name can only change in one place.
namespace quillmar::shared::DaemonCommand {

// Runtime ownership and the app's lease.
inline constexpr const char* appHeartbeat = "app_heartbeat";
// RecoveryRunner's kProbeCommand is this same constant, so the recovery app follows a change of
// the text.
inline constexpr const char* getRuntimeOwnership = "get_runtime_ownership";
inline constexpr const char* acquireDebugRuntime = "acquire_debug_runtime";
inline constexpr const char* releaseDebugRuntime = "release_debug_runtime";
inline constexpr const char* resetToVanilla = "reset_to_vanilla";

// Read-backs.
inline constexpr const char* getStatus = "get_status";
inline constexpr const char* getSystemSnapshot = "get_system_snapshot";
inline constexpr const char* getPowerSourceInfo = "get_power_source_info";
inline constexpr const char* getHardwareProfile = "get_hardware_profile";
inline constexpr const char* getBackendFeatureCatalog = "get_backend_feature_catalog";
inline constexpr const char* getPowerPolicyState = "get_power_policy_state";

// Fans.
inline constexpr const char* setFanMode = "set_fan_mode";
// Shares the "index" and "rpm" keys with set_fan_mode.
inline constexpr const char* setFanRPM = "set_fan_rpm";
// The curve travels as "points", each with a "temp" and a "fan"; set_fan_config uses the same
// point form.
inline constexpr const char* setFanCurve = "set_fan_curve";
inline constexpr const char* setFanConfig = "set_fan_config";
inline constexpr const char* setSmartTargetConfig = "set_smart_target_config";
inline constexpr const char* setSurvivalThrottling = "set_survival_throttling";

// Battery and sleep.
inline constexpr const char* setChargeLimit = "set_charge_limit";
inline constexpr const char* setBatteryConfig = "set_battery_config";
inline constexpr const char* requestOneTimeFullCharge = "request_one_time_full_charge";
inline constexpr const char* setSystemSleepDisabled = "set_system_sleep_disabled";

// Settings.
inline constexpr const char* getUserSettingsState = "get_user_settings_state";
inline constexpr const char* reloadUserSettings = "reload_user_settings";
inline constexpr const char* setFleetDevices = "set_fleet_devices";
inline constexpr const char* getDiskEjectWarningState = "get_disk_eject_warning_state";
inline constexpr const char* setDiskEjectWarningSuppressed = "set_disk_eject_warning_suppressed";

// Alerts.
inline constexpr const char* getCloudAlertSettings = "get_cloud_alert_settings";
// CloudAlertSettings::fromReply decodes the accepted replies of both this command and
// get_cloud_alert_settings, so a change to the shape of either reply must still suit that one
// decoder.
inline constexpr const char* setCloudAlertSettings = "set_cloud_alert_settings";
inline constexpr const char* clearCloudAlertSettings = "clear_cloud_alert_settings";
inline constexpr const char* enqueueLocalAlert = "enqueue_local_alert";
inline constexpr const char* getLocalAlertQueue = "get_local_alert_queue";
inline constexpr const char* flushLocalAlertQueue = "flush_local_alert_queue";

// Diagnostics.
inline constexpr const char* getDiagnosticEvents = "get_diagnostic_events";
// Takes the same "policy_prefix" key as get_diagnostic_events.
inline constexpr const char* getEvidenceEvents = "get_evidence_events";
inline constexpr const char* getDiagnosticPackagePreview = "get_diagnostic_package_preview";
inline constexpr const char* exportDiagnosticBundle = "export_diagnostic_bundle";
inline constexpr const char* runInterlockSmoke = "run_interlock_smoke";

// Updates.
inline constexpr const char* verifyUpdatePackage = "verify_update_package";
inline constexpr const char* installUpdatePackage = "install_update_package";
inline constexpr const char* getUpdateInstallationState = "get_update_installation_state";
inline constexpr const char* ackUpdateAppRelaunch = "ack_update_app_relaunch";

}  // namespace quillmar::shared::DaemonCommand
