#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/policy/InterlockTestHarness.h"
#include "daemon/store/LogDatabase.h"
#include "platform/core/Clock.h"
#include "platform/core/HostRoot.h"

namespace quillmar::update {
class UpdateInstaller;
}

namespace quillmar::node {

// The daemon's built-in self-test runners, started from its command line. Each builds scratch
// fixtures in a private temporary folder, drives one subsystem through its public operations,
// prints one JSON report and returns the exit status (0 every case passed, 1 otherwise); the
// entry point exits with it. None starts the policy loop or the socket server, and none
// writes below the host root outside its scratch folder, which goes with the run.
class DaemonSmokeRunners {
public:
    struct Collaborators {
        std::ostream* out = nullptr;  // standard output when unset
        std::ostream* err = nullptr;  // standard error when unset
        const platform::Clock* clock = nullptr;
        // The daemon's host root, resolved once by the entry point: where the hardware is
        // read from and where the installed battery tool is looked for.
        platform::HostRoot hostRoot{"/"};
        // Folder below which each runner makes its private scratch folder; the host root's
        // "/tmp" when empty.
        std::filesystem::path scratchParent;
        // The event log of the local alert queue under test, opened in the run's scratch
        // folder; a database file there when unset.
        std::function<std::unique_ptr<store::LogDatabase>(const std::filesystem::path& scratchFolder)> openEventLog;
        std::function<std::vector<policy::InterlockTestHarness::Result>(bool full)> interlockResults;
        std::function<nlohmann::json()> featureCatalog;
        // The machine's hardware profile below the host root when unset.
        std::function<nlohmann::json()> hardwareProfile;
        // The wait in seconds before persisted-settings restore retry number `attempt` (from 0).
        std::function<double(int attempt)> restoreRetryDelaySeconds;
        std::function<update::UpdateInstaller&()> updateInstaller;
    };

    DaemonSmokeRunners();
    explicit DaemonSmokeRunners(Collaborators collaborators);

    int runInterlockSmoke(bool full);
    int runVirtualSMCSmoke();
    int runCloudAlertSettingsSmoke();
    int runLocalAlertQueueSmoke();
    int runUserSettingsStoreSmoke();
    int runBackendReadinessSmoke();
    int runUpdatePackageVerifySmoke(const std::string& path, const std::string& expectedSHA256,
                                    const std::string& expectedVersion, const std::string& expectedBundleVersion);

    // The persisted-settings restore back-off: min(5 × 2^min(attempt, 4), 60) seconds.
    static double runtimeRestoreRetryDelaySeconds(int attempt);

private:
    std::ostream& out() const;
    std::ostream& err() const;
    const platform::Clock& clock() const;
    std::filesystem::path scratchParent() const;

    Collaborators collaborators_;
};

}  // namespace quillmar::node
