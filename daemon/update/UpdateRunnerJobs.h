#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateProcessProbes.h"
#include "daemon/update/UpdateToolRunner.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::update {

// The launchd job that runs the system installer for one transaction
// ("com.quillmar.update-installer.<id>"): its submission, whether it is loaded or running,
// and its removal.
class UpdateRunnerJobs {
public:
    UpdateRunnerJobs(const UpdateEnvironment& environment, const UpdateToolRunner& tools,
                     const UpdateProcessProbes& probes);

    static std::string runnerLabel(const shared::Uuid& transactionID);

    // Submits the job that runs the daemon program's "--update-installer-runner" switch, its
    // output appended to `log`; throws UpdateInstallerError when launchctl refuses it.
    void submitRunner(const shared::Uuid& transactionID, const std::filesystem::path& stagedPackage,
                      const std::filesystem::path& log) const;
    // The runner or the system installer of this transaction runs (never for a manual one).
    bool installerProcessIsActive(const UpdateInstallationGate::Snapshot& snapshot) const;
    bool submittedRunnerIsLoaded(const shared::Uuid& transactionID) const;
    // Unloads the job when the text is a transaction id; a failure changes nothing.
    void removeSubmittedInstallerRunner(std::string_view transactionID) const;

private:
    const UpdateEnvironment& environment_;
    const UpdateToolRunner& tools_;
    const UpdateProcessProbes& probes_;
};

}  // namespace quillmar::update
