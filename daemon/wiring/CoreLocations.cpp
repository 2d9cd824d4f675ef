/*
 * Works out six file paths for the core graph, either for a host or for one private folder.
 * forHost() takes three of them from the environment when a variable names them and resolves the
 * rest below the root; inFolder() reads no environment, so a private run cannot be steered to
 * other files by it.
 */
#include "daemon/wiring/CoreLocations.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "daemon/policy/RuntimeOwnershipGate.h"
#include "daemon/store/CloudAlertQueueStore.h"
#include "daemon/store/LogDatabase.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "platform/core/DefaultsStore.h"

namespace quillmar::wiring {
namespace {

// Root's standard defaults: the domain of the daemon itself.
constexpr const char* kDaemonDefaultsDomain = "quillmar-node";
// The same domain's file when everything lives in one folder.
constexpr const char* kDaemonDefaultsFile = "quillmar-node.json";

// Treats a variable set to "" like an unset one, so the caller falls back to its default.
const char* setVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

CoreLocations CoreLocations::forHost(const platform::HostRoot& root) {
    CoreLocations locations;
    const char* eventLog = std::getenv(store::LogDatabase::pathEnvironmentVariable);
    // A path from the variable is used as given; only the default is placed below the root.
    locations.eventLog = eventLog ? std::filesystem::path(eventLog) : root.resolve(store::LogDatabase::defaultPath);
    const char* alertQueue = setVariable(store::CloudAlertQueueStore::pathEnvironmentVariable);
    locations.alertQueue =
        alertQueue ? std::filesystem::path(alertQueue) : root.resolve(store::CloudAlertQueueStore::defaultPath);
    const char* settings = setVariable(store::QuillmarUserSettingsStore::kPathEnvironmentVariable);
    locations.userSettings =
        settings ? std::filesystem::path(settings) : root.resolve(store::QuillmarUserSettingsStore::kDefaultPath);
    locations.debugUserSettings = root.resolve(store::QuillmarUserSettingsStore::kDebugPath);
    locations.debugLease = root.resolve(policy::RuntimeOwnershipGate::kLeaseFilePath);
    locations.daemonDefaults = platform::FileDefaultsStore::systemDomainPath(root, kDaemonDefaultsDomain);
    return locations;
}

CoreLocations CoreLocations::inFolder(const std::filesystem::path& folder) {
    // Keeps just the last component, so "/a/b/c.db" becomes "c.db" in `folder`.
    const auto named = [&](std::string_view macPath) { return folder / std::filesystem::path(macPath).filename(); };
    CoreLocations locations;
    locations.eventLog = named(store::LogDatabase::defaultPath);
    locations.alertQueue = named(store::CloudAlertQueueStore::defaultPath);
    locations.userSettings = named(store::QuillmarUserSettingsStore::kDefaultPath);
    // Its own subfolder keeps this file apart from the production settings, since dropping the
    // directories could give both the same path.
    locations.debugUserSettings = folder / "Debug" / "user_settings.json";
    locations.debugLease = named(policy::RuntimeOwnershipGate::kLeaseFilePath);
    locations.daemonDefaults = folder / kDaemonDefaultsFile;
    return locations;
}

}  // namespace quillmar::wiring
