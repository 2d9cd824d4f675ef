#include "daemon/node/DaemonLocations.h"

#include <cstdlib>

#include "daemon/hardware/DiskEjectWarningPreferenceStore.h"
#include "daemon/service/CloudAlertSettingsStore.h"
#include "daemon/service/IPCManager.h"
#include "daemon/store/DiagnosticExportLocation.h"
#include "platform/core/AtomicFile.h"

namespace quillmar::node {

DaemonLocations DaemonLocations::forHost(const platform::HostRoot& root) {
    DaemonLocations locations;
    locations.core = wiring::CoreLocations::forHost(root);
    const char* settings = std::getenv(service::CloudAlertSettingsStore::pathEnvironmentVariable);
    locations.cloudAlertSettings = settings && *settings ? std::filesystem::path(settings)
                                                         : root.resolve(service::CloudAlertSettingsStore::defaultPath);
    // The eject warning is the Mac's disk arbitration service's (simulated under a private host
    // root); nothing at a Linux machine's root reads that file, so there is no file to write.
    if (root.root() != "/")
        locations.diskEjectPreference = root.resolve(hardware::DiskEjectWarningPreferenceStore::kSystemPreferencePath);
    locations.exportsFolder = store::DiagnosticExportLocation::exportsFolder(root);
    locations.socket = root.resolve(service::IPCManager::kDefaultSocketPath);
    return locations;
}

void DaemonLocations::removeStaleTemporaries() const {
    for (const auto* file : {&core.alertQueue, &core.userSettings, &core.debugUserSettings, &core.debugLease,
                             &core.daemonDefaults, &cloudAlertSettings, &diskEjectPreference}) {
        if (!file->empty()) platform::removeStaleTemporaries(*file);
    }
}

}  // namespace quillmar::node
