#pragma once

#include <filesystem>

#include "daemon/wiring/CoreLocations.h"
#include "platform/core/HostRoot.h"

namespace quillmar::node {

// Every file and socket the daemon's service uses, resolved once from its host root: the core
// graph's files, the webhook alert settings, the disk-eject preference, the Exports folder of
// diagnostic bundles and the command socket. Nothing is created here.
struct DaemonLocations {
    wiring::CoreLocations core;
    std::filesystem::path cloudAlertSettings;
    std::filesystem::path diskEjectPreference;
    std::filesystem::path exportsFolder;
    std::filesystem::path socket;

    // QUILLMAR_CLOUD_ALERT_SETTINGS_PATH names another alert settings file when set and not
    // empty; the core files follow CoreLocations::forHost.
    static DaemonLocations forHost(const platform::HostRoot& root);

    // Removes the temporaries that saves of the daemon's own files left when the daemon was
    // killed mid-write (platform::removeStaleTemporaries); before anything writes them.
    void removeStaleTemporaries() const;
};

}  // namespace quillmar::node
