#pragma once

#include <filesystem>
#include <vector>

#include "daemon/wiring/CoreLocations.h"
#include "platform/core/HostRoot.h"

namespace quillmar::node {

// Every file and socket the daemon's service uses, resolved once from its host root: the core
// graph's files, the webhook alert settings, the disk-eject preference, the Exports folder of
// diagnostic bundles, the keychain's folder, the folders of the update's records and the command
// socket. Nothing is created here.
struct DaemonLocations {
    wiring::CoreLocations core;
    std::filesystem::path cloudAlertSettings;
    std::filesystem::path diskEjectPreference;
    std::filesystem::path exportsFolder;
    std::filesystem::path keychainFolder;
    std::vector<std::filesystem::path> updateRecordFolders;
    std::filesystem::path socket;

    // QUILLMAR_CLOUD_ALERT_SETTINGS_PATH names another alert settings file when set and not
    // empty; the core files follow CoreLocations::forHost.
    static DaemonLocations forHost(const platform::HostRoot& root);

    // Every folder the daemon's saves write into, each once.
    std::vector<std::filesystem::path> savedFolders() const;

    // Removes the temporaries that saves left in any of those folders when the daemon was killed
    // mid-write (platform::removeStaleTemporariesIn); before anything writes there again.
    void removeStaleTemporaries() const;
};

}  // namespace quillmar::node
