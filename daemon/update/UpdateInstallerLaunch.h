#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/update/UpdateBackup.h"
#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateInstallationStatusStore.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdatePackageValidator.h"
#include "daemon/update/UpdateProcessProbes.h"
#include "daemon/update/UpdateReleaseIdentity.h"
#include "daemon/update/UpdateRunnerJobs.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::update {

// "install_update_package": copies the package to a root-only place, checks it again, opens
// the single update transaction, backs up the installed release and submits the runner job.
class UpdateInstallerLaunch {
public:
    // `launchQueue` runs the launch's long work; the launch makes its own serial queue on first
    // use when none is given.
    UpdateInstallerLaunch(const UpdateEnvironment& environment, const UpdateLocations& locations,
                          const UpdatePackageValidator& packages, const UpdateReleaseIdentity& identity,
                          const UpdateProcessProbes& probes, UpdateBackup& backup, const UpdateRunnerJobs& runnerJobs,
                          UpdateInstallationGate& installationGate, UpdateInstallationStatusStore& installationStatus,
                          std::shared_ptr<platform::DispatchQueue> launchQueue);

    // Admits the transaction (copy, checks, marker, "preparing") and answers at once; the
    // backup and the runner job's submission follow on the launch queue, and the app follows
    // them through the status record ("installing", or "launch_failed"). Refusals throw.
    nlohmann::json launchInstaller(std::string_view path, std::string_view expectedSHA256,
                                   std::string_view expectedVersion, std::string_view expectedBundleVersion);
    // A new, empty log of this launch (mode 0600) in the installer's log folder.
    std::filesystem::path updateLogURL() const;

private:
    void continueInstallerLaunch(const UpdateInstallationGate::Snapshot& snapshot,
                                 const std::filesystem::path& logFile);
    std::shared_ptr<platform::DispatchQueue> launchQueue();
    void recordLaunchFailed(const UpdateInstallationGate::Snapshot& snapshot);

    const UpdateEnvironment& environment_;
    const UpdateLocations& locations_;
    const UpdatePackageValidator& packages_;
    const UpdateReleaseIdentity& identity_;
    const UpdateProcessProbes& probes_;
    UpdateBackup& backup_;
    const UpdateRunnerJobs& runnerJobs_;
    UpdateInstallationGate& installationGate_;
    UpdateInstallationStatusStore& installationStatus_;
    std::mutex launchQueueLock_;
    std::shared_ptr<platform::DispatchQueue> launchQueue_;
};

}  // namespace quillmar::update
