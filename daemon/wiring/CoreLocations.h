#pragma once

#include <filesystem>

#include "platform/core/HostRoot.h"

namespace quillmar::wiring {

// Where the files of a core graph live: the event log, the local alert queue, the settings of
// both app channels, the debug lease and the daemon's own defaults. The daemon's come from its
// host root (and the variables that name other files); the self-test keeps its own in one
// private folder. Nothing is created here.
struct CoreLocations {
    std::filesystem::path eventLog;
    std::filesystem::path alertQueue;
    std::filesystem::path userSettings;
    std::filesystem::path debugUserSettings;
    std::filesystem::path debugLease;
    std::filesystem::path daemonDefaults;

    // The daemon's files below `root`. QUILLMAR_LOG_DB_PATH names another event log when set,
    // even to an empty value; QUILLMAR_CLOUD_ALERT_QUEUE_PATH and QUILLMAR_USER_SETTINGS_PATH
    // name another queue and another production settings file when set and not empty.
    static CoreLocations forHost(const platform::HostRoot& root);
    // Every file in `folder`, under the names the daemon gives them.
    static CoreLocations inFolder(const std::filesystem::path& folder);
};

}  // namespace quillmar::wiring
