/*
 * Checks where CoreLocations puts the daemon's files: in the usual layout below a host root, at
 * paths named by environment variables, or all inside one folder. Temporary folders stand for the
 * root, and the paths are compared without the files being created. The variables are
 * process-wide, so each test of the host layout sets up those it depends on before calling
 * forHost.
 */
#include <gtest/gtest.h>

#include "daemon/store/CloudAlertQueueStore.h"
#include "daemon/store/LogDatabase.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "daemon/wiring/CoreLocations.h"
#include "tests/support/TempDir.h"

namespace quillmar::wiring {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Kept relative on purpose: joining an absolute path with "/" would discard the temporary root.
constexpr const char* kProductFolder = "Library/Application Support/Quillmar";

TEST(CoreLocations, TheDaemonsFilesLieBelowItsHostRoot) {
    TempDir root;
    // An empty value is not enough here, because the event log accepts even an empty variable as
    // its path. It is therefore removed outright on the next line, so that the default is used.
    ScopedEnv log(store::LogDatabase::pathEnvironmentVariable, "");
    ::unsetenv(store::LogDatabase::pathEnvironmentVariable);
    const auto locations = CoreLocations::forHost(platform::HostRoot(root.path()));
    const auto product = root.path() / kProductFolder;
    EXPECT_EQ(locations.eventLog, product / "incidents.sqlite");
    EXPECT_EQ(locations.alertQueue, product / "cloud_alert_queue.json");
    EXPECT_EQ(locations.userSettings, product / "user_settings.json");
    EXPECT_EQ(locations.debugUserSettings, product / "Debug/user_settings.json");
    EXPECT_EQ(locations.debugLease, product / "debug_runtime_lease.json");
    // The defaults file is the one outside the product folder.
    EXPECT_EQ(locations.daemonDefaults, root.path() / "Library/Preferences/quillmar-node.json");
}

// The queue's and the production settings' variables count only when not empty; the event
// log's counts even empty; the debug channel's settings have none.
TEST(CoreLocations, VariablesNameOtherFiles) {
    TempDir root;
    const platform::HostRoot host(root.path());
    const auto product = root.path() / kProductFolder;
    {
        // The block ends the life of these three settings before the same variables are given real
        // values below.
        ScopedEnv queue(store::CloudAlertQueueStore::pathEnvironmentVariable, "");
        ScopedEnv settings(store::QuillmarUserSettingsStore::kPathEnvironmentVariable, "");
        ScopedEnv log(store::LogDatabase::pathEnvironmentVariable, "");
        const auto locations = CoreLocations::forHost(host);
        EXPECT_EQ(locations.alertQueue, product / "cloud_alert_queue.json");
        EXPECT_EQ(locations.userSettings, product / "user_settings.json");
        EXPECT_EQ(locations.eventLog, "");
    }
    // The named paths are taken as they stand and not placed below the host root, as
    // "/srv/queue.json" shows.
    ScopedEnv queue(store::CloudAlertQueueStore::pathEnvironmentVariable, "/srv/queue.json");
    ScopedEnv settings(store::QuillmarUserSettingsStore::kPathEnvironmentVariable, (root / "custom.json").string());
    ScopedEnv log(store::LogDatabase::pathEnvironmentVariable, "/elsewhere/log.sqlite");
    const auto locations = CoreLocations::forHost(host);
    EXPECT_EQ(locations.alertQueue, "/srv/queue.json");
    EXPECT_EQ(locations.userSettings, root / "custom.json");
    // Moving the production settings leaves the debug channel's file at its default place.
    EXPECT_EQ(locations.debugUserSettings, product / "Debug/user_settings.json");
    EXPECT_EQ(locations.eventLog, "/elsewhere/log.sqlite");
}

TEST(CoreLocations, InAFolderEveryFileIsInThatFolder) {
    TempDir folder;
    const auto locations = CoreLocations::inFolder(folder.path());
    for (const auto& file : {locations.eventLog, locations.alertQueue, locations.userSettings,
                             locations.debugUserSettings, locations.debugLease, locations.daemonDefaults}) {
        // A file outside the folder gives a relative path that starts with "..", such as
        // "../other/file.json". The check for an empty path comes first because begin() of an
        // empty path must not be dereferenced.
        const auto relative = std::filesystem::relative(file, folder.path());
        EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << file;
    }
    // In the host layout both files are called user_settings.json and differ just by the Debug
    // folder, so putting them in one folder must not merge them.
    EXPECT_NE(locations.userSettings, locations.debugUserSettings);
}

}  // namespace
}  // namespace quillmar::wiring
