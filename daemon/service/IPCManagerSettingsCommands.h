#pragma once

#include "daemon/service/IPCCommandTable.h"
#include "daemon/service/SettingsReload.h"
#include "daemon/service/ShutdownState.h"

namespace quillmar::hardware {
class DiskEjectWarningPreferenceStore;
}

namespace quillmar::service {

// What the settings, fleet and disk-eject commands read and drive. The settings store itself
// comes with each request (the store of the request's channel).
struct SettingsCommandServices {
    ShutdownState& shutdown;
    SettingsReload& reload;
    hardware::DiskEjectWarningPreferenceStore& diskEjectWarningPreference;
};

// "get_user_settings_state", "reload_user_settings", "set_fleet_devices",
// "get_disk_eject_warning_state" and "set_disk_eject_warning_suppressed".
void registerSettingsCommands(IPCCommandTable& table, SettingsCommandServices services);

}  // namespace quillmar::service
