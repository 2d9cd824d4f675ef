/*
 * Holds the one table that ties each seal key to an installed path and a copy name.
 */
#include "daemon/update/UpdateBackupComponent.h"

namespace quillmar::update {

const std::vector<UpdateBackupComponent>& UpdateBackupComponent::all() {
    // UpdateBackup.cpp repeats some keys and copy names as literals, so both must change together.
    static const std::vector<UpdateBackupComponent> components{
        {"app", "/Applications/Quillmar.app", "Quillmar.app"},
        {"recovery_app", "/Applications/Quillmar-Recovery.app", "Quillmar-Recovery.app"},
        {"daemon", "/usr/local/quillmar", "usr-local-quillmar"},
        {"launchd_plist", "/Library/LaunchDaemons/com.quillmar.node.plist", "com.quillmar.node.plist"},
        {"sudoers", "/private/etc/sudoers.d/battery", "battery.sudoers"},
    };
    return components;
}

}  // namespace quillmar::update
