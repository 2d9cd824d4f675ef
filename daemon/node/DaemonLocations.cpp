/*
 * Works out the paths the daemon's service reads and writes, then derives the folders to sweep for
 * leftover temporaries. forHost fills one DaemonLocations from a host root, savedFolders reduces
 * its files and folders to a list without repeats, and removeStaleTemporaries walks that list. A
 * path left empty means the daemon has no such file, and it drops out of the list.
 */
#include "daemon/node/DaemonLocations.h"

#include <algorithm>
#include <cstdlib>

#include "daemon/hardware/DiskEjectWarningPreferenceStore.h"
#include "daemon/service/CloudAlertSettingsStore.h"
#include "daemon/service/IPCManager.h"
#include "daemon/store/DiagnosticExportLocation.h"
#include "daemon/update/UpdateLocations.h"
#include "platform/core/AtomicFile.h"
#include "platform/security/KeychainSecretStore.h"

namespace quillmar::node {

DaemonLocations DaemonLocations::forHost(const platform::HostRoot& root) {
    DaemonLocations locations;
    locations.core = wiring::CoreLocations::forHost(root);
    const char* settings = std::getenv(service::CloudAlertSettingsStore::pathEnvironmentVariable);
    // A path from the environment is used as given, not resolved below the host root, so it can
    // lie outside a private root.
    locations.cloudAlertSettings = settings && *settings ? std::filesystem::path(settings)
                                                         : root.resolve(service::CloudAlertSettingsStore::defaultPath);
    // The eject warning is the Mac's disk arbitration service's (simulated under a private host
    // root); nothing at a Linux machine's root reads that file, so there is no file to write.
    if (root.root() != "/")
        locations.diskEjectPreference = root.resolve(hardware::DiskEjectWarningPreferenceStore::kSystemPreferencePath);
    locations.exportsFolder = store::DiagnosticExportLocation::exportsFolder(root);
    locations.keychainFolder = root.resolve(platform::KeychainSecretStore::kFolder);
    const update::UpdateLocations update(root);
    // The first two are files, so their parent folders are taken; the backup path is already a
    // folder.
    locations.updateRecordFolders = {update.updateStatusURL.parent_path(),
                                     update.protectedReleaseFloorURL.parent_path(), update.updateBackupDirectory};
    locations.socket = root.resolve(service::IPCManager::kDefaultSocketPath);
    return locations;
}

std::vector<std::filesystem::path> DaemonLocations::savedFolders() const {
    std::vector<std::filesystem::path> folders;
    const auto add = [&](const std::filesystem::path& folder) {
        // Paths are compared as spelled, and the first occurrence keeps its place.
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    // diskEjectPreference is empty when the host root is "/". The socket is left out because no
    // save writes it.
    for (const auto* file : {&core.alertQueue, &core.userSettings, &core.debugUserSettings, &core.debugLease,
                             &core.daemonDefaults, &cloudAlertSettings, &diskEjectPreference}) {
        if (!file->empty()) add(file->parent_path());
    }
    add(exportsFolder);
    add(keychainFolder);
    for (const auto& folder : updateRecordFolders) add(folder);
    return folders;
}

void DaemonLocations::removeStaleTemporaries() const {
    for (const auto& folder : savedFolders()) platform::removeStaleTemporariesIn(folder);
}

}  // namespace quillmar::node
