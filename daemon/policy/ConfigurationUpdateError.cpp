/*
 * Builds the fixed code and message pairs for refused or unsaved configuration updates. Only the
 * save failure carries a caller-supplied detail and marks the change as in force; the refusals
 * share the defaults.
 */
#include "daemon/policy/ConfigurationUpdateError.h"

#include <utility>

namespace quillmar::policy {

ConfigurationUpdateError ConfigurationUpdateError::notSaved(std::string detail) {
    // The trailing true sets inForce, so the initialisers must stay in the order the struct
    // declares its fields.
    return {"ERR_USER_SETTINGS_PERSISTENCE", "user settings persistence failed", std::move(detail), true};
}

ConfigurationUpdateError ConfigurationUpdateError::invalidChargeLimit() {
    // Leaving out the last two fields keeps detail empty and inForce false, which marks a refusal.
    return {"ERR_INVALID_CHARGE_LIMIT", "limit must be an integer from 50 to 100"};
}

ConfigurationUpdateError ConfigurationUpdateError::invalidMaxBatteryTemp() {
    return {"ERR_INVALID_MAX_BATTERY_TEMP", "max_temp must be a number from 25 to 60"};
}

ConfigurationUpdateError ConfigurationUpdateError::invalidSafetyDrainTarget() {
    return {"ERR_INVALID_SAFETY_DRAIN_TARGET", "safety_drain_target_percent must round to 50, 60, 70 or 80"};
}

ConfigurationUpdateError ConfigurationUpdateError::invalidRestoreLimit() {
    return {"ERR_INVALID_RESTORE_LIMIT", "restore_limit must be an integer from 1 to 100"};
}

ConfigurationUpdateError ConfigurationUpdateError::shuttingDown() {
    return {"ERR_SHUTTING_DOWN", "the daemon is shutting down"};
}

}  // namespace quillmar::policy
