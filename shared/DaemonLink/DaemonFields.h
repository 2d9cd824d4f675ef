#pragma once

// The keys of the daemon's requests and of the reply members every reply shares, as both
// sides spell them. Keys that only one reply carries are spelled by that reply's decoder.
namespace quillmar::shared::DaemonField {

// Every request and reply.
inline constexpr const char* command = "cmd";
inline constexpr const char* status = "status";
inline constexpr const char* code = "code";
inline constexpr const char* message = "message";
inline constexpr const char* ok = "ok";
inline constexpr const char* error = "error";

// Direct fan writes ("set_fan_mode", "set_fan_rpm").
inline constexpr const char* fanIndex = "index";
inline constexpr const char* fanRPM = "rpm";

// "set_fan_config" (and "set_fan_curve"'s "points"); each point is {"temp", "fan"}.
inline constexpr const char* mode = "mode";
inline constexpr const char* unified = "unified";
inline constexpr const char* points = "points";
inline constexpr const char* leftPoints = "left_points";
inline constexpr const char* rightPoints = "right_points";
inline constexpr const char* presetName = "preset_name";
inline constexpr const char* smartAppPreset = "smart_app_preset";
inline constexpr const char* pointTemperature = "temp";
inline constexpr const char* pointFan = "fan";

// "set_smart_target_config" and "set_survival_throttling".
inline constexpr const char* targets = "targets";
inline constexpr const char* threshold = "threshold";
inline constexpr const char* cooldownTarget = "cooldown_target";

// "set_charge_limit", "set_battery_config" and "request_one_time_full_charge".
inline constexpr const char* limit = "limit";
inline constexpr const char* enabled = "enabled";
inline constexpr const char* chargeProtector = "charge_protector";
inline constexpr const char* drop = "drop";
inline constexpr const char* heatProtection = "heat_prot";
inline constexpr const char* maxTemperature = "max_temp";
inline constexpr const char* safetyDrain = "safety_drain";
inline constexpr const char* safetyDrainTargetMode = "safety_drain_target_mode";
inline constexpr const char* safetyDrainTargetPercent = "safety_drain_target_percent";
inline constexpr const char* restoreLimit = "restore_limit";

// "set_system_sleep_disabled".
inline constexpr const char* batteryCutoffPercent = "battery_cutoff_percent";
inline constexpr const char* persistUserIntent = "persist_user_intent";

// "set_disk_eject_warning_suppressed".
inline constexpr const char* suppressed = "suppressed";

// "set_cloud_alert_settings".
inline constexpr const char* userID = "user_id";
inline constexpr const char* webhookURL = "webhook_url";
inline constexpr const char* intervalSeconds = "interval_seconds";

// "get_evidence_events" and "get_diagnostic_events".
inline constexpr const char* policyPrefix = "policy_prefix";

// The update commands.
inline constexpr const char* packagePath = "pkg_path";
inline constexpr const char* expectedSHA256 = "expected_sha256";
inline constexpr const char* expectedVersion = "expected_version";
inline constexpr const char* expectedBundleVersion = "expected_bundle_version";
inline constexpr const char* userConfirmed = "user_confirmed";
inline constexpr const char* transactionID = "transaction_id";

}  // namespace quillmar::shared::DaemonField
