#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/service/IPCCommandTable.h"

namespace quillmar::hardware {
class DiskEjectWarningPreferenceStore;
}

namespace quillmar::service {

// What the settings, fleet and disk-eject commands read and drive. The settings store itself
// comes with each request (the store of the request's channel).
struct SettingsCommandServices {
    // Shutdown has begun: stored state must no longer change.
    std::function<bool()> isShuttingDown;
    // The policy engine's settings reload; its reply is passed on unchanged.
    std::function<nlohmann::json(bool applyRuntime, const std::string& reason)> reloadPersistedUserSettings;
    hardware::DiskEjectWarningPreferenceStore* diskEjectWarningPreference = nullptr;
};

// "get_user_settings_state", "reload_user_settings", "set_fleet_devices",
// "get_disk_eject_warning_state" and "set_disk_eject_warning_suppressed".
void registerSettingsCommands(IPCCommandTable& table, SettingsCommandServices services);
// The same on the daemon's shared objects.
void registerSettingsCommands(IPCCommandTable& table);

}  // namespace quillmar::service
