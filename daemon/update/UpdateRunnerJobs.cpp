/*
 * Drives launchctl and the process probes for the installer runner's job of one transaction.
 * Submission, query and removal all derive the job label from the transaction id through
 * runnerLabel, so a job that submitRunner creates can be found and unloaded later with nothing but
 * the id. A launchctl failure reaches the caller only from submitRunner; the query and the removal
 * absorb it.
 */
#include "daemon/update/UpdateRunnerJobs.h"

#include <exception>
#include <vector>

#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateInstallerError.h"
#include "daemon/update/UpdateLocations.h"

namespace quillmar::update {

UpdateRunnerJobs::UpdateRunnerJobs(const UpdateEnvironment& environment, const UpdateToolRunner& tools,
                                   const UpdateProcessProbes& probes)
    : environment_(environment), tools_(tools), probes_(probes) {}

// Lowercasing gives one label per id however its text is written. Changing the form would lose
// track of jobs already submitted under the old one.
std::string UpdateRunnerJobs::runnerLabel(const shared::Uuid& transactionID) {
    return "com.quillmar.update-installer." + UpdateFiles::lowercase(transactionID.string());
}

void UpdateRunnerJobs::submitRunner(const shared::Uuid& transactionID, const std::filesystem::path& stagedPackage,
                                    const std::filesystem::path& log) const {
    // launchctl takes what follows "--" as the program and its arguments. The log path serves
    // three times: for the job's standard output, for its standard error and as the runner's last
    // operand.
    const std::vector<std::string> arguments{"submit",
                                             "-l",
                                             runnerLabel(transactionID),
                                             "-o",
                                             log.string(),
                                             "-e",
                                             log.string(),
                                             "--",
                                             UpdateLocations::kCanonicalDaemon,
                                             "--update-installer-runner",
                                             transactionID.string(),
                                             stagedPackage.string(),
                                             log.string()};
    auto submission =
        tools_.runAllowingFailure("/bin/launchctl", arguments, std::nullopt, UpdateToolRunner::kToolTimeoutSeconds);
    if (submission.exitCode != 0) throw UpdateInstallerError::installerLaunchFailed(submission.combinedOutput);
}

bool UpdateRunnerJobs::installerProcessIsActive(const UpdateInstallationGate::Snapshot& snapshot) const {
    if (snapshot.source == "manual") return false;
    // The search leaves this process out (rootProcessIsActive skips its own pid), so a
    // resumed runner does not find itself.
    if (probes_.rootProcessIsActive(
            std::vector<std::string>{"--update-installer-runner", snapshot.transactionID.string()}))
        return true;
    // The system installer is looked for by the staged package path instead of the transaction id.
    return probes_.rootProcessIsActive(std::vector<std::string>{"/usr/sbin/installer", snapshot.stagedPackagePath});
}

bool UpdateRunnerJobs::submittedRunnerIsLoaded(const shared::Uuid& transactionID) const {
    try {
        return tools_
                   .runAllowingFailure("/bin/launchctl", {"print", "system/" + runnerLabel(transactionID)},
                                       std::nullopt, UpdateToolRunner::kToolTimeoutSeconds)
                   .exitCode == 0;
    } catch (const std::exception&) {
        // False also covers a launchctl that could not be run, so it does not prove that the job
        // is gone.
        return false;
    }
}

void UpdateRunnerJobs::removeSubmittedInstallerRunner(std::string_view transactionID) const {
    // Parsing first keeps free text out of the job label; an id that does not parse ends here
    // without a launchctl call.
    auto id = shared::Uuid::parse(transactionID);
    if (!id) return;
    try {
        tools_.runAllowingFailure("/bin/launchctl", {"bootout", "system/" + runnerLabel(*id)}, std::nullopt,
                                  UpdateToolRunner::kToolTimeoutSeconds);
    } catch (const std::exception& error) {
        environment_.logFailure("cannot unload the installer runner's job " + runnerLabel(*id), error.what());
    }
}

}  // namespace quillmar::update
