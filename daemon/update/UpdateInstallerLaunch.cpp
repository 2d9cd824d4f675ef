/*
 * Admits one app-requested update while the caller waits and leaves the slow part to a serial
 * queue. launchInstaller stages and validates the package, publishes the marker under the gate's
 * lock, records "preparing" and returns a JSON reply; continueInstallerLaunch then takes the
 * backup, reserves the runner and submits its job. The marker snapshot carries the transaction
 * from the first half to the second. Before the marker is published a failure has only the staged
 * copy to undo; afterwards it must also finish the transaction at the gate, or the marker would
 * stay behind.
 */
#include "daemon/update/UpdateInstallerLaunch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <optional>
#include <string>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateInstallerError.h"
#include "platform/core/SerialQueue.h"
#include "platform/security/CodeSignature.h"
#include "platform/security/UniqueFd.h"
#include "shared/Update/UpdateTrustPolicy.h"

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;

// Drops the package together with the file CodeSignature::pathFor names for it. Both unlink
// results are ignored, so one file already being gone does not keep the other.
void removeStagedCopy(const std::filesystem::path& staged) {
    ::unlink(staged.c_str());
    ::unlink(platform::CodeSignature::pathFor(staged).c_str());
}

void removeQuietly(const std::filesystem::path& folder) {
    // The error_code overload does not throw on a failed removal, which would cut short the
    // cleanup steps the caller still has to run.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Adds a line to the transaction's log without disturbing what the job or the tools wrote.
void appendToLog(const std::filesystem::path& log, const std::string& line) {
    // Without O_CREAT the line goes only into a log that already exists, and O_NOFOLLOW refuses a
    // symbolic link as the last path component. O_APPEND puts the text at the current end even
    // while another process writes to the file.
    platform::UniqueFd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return;
    const std::string text = line + "\n";
    [[maybe_unused]] auto ignored = ::write(fd.get(), text.data(), text.size());
}

}  // namespace

UpdateInstallerLaunch::UpdateInstallerLaunch(const UpdateEnvironment& environment, const UpdateLocations& locations,
                                             const UpdatePackageValidator& packages,
                                             const UpdateReleaseIdentity& identity, const UpdateProcessProbes& probes,
                                             UpdateBackup& backup, const UpdateRunnerJobs& runnerJobs,
                                             UpdateInstallationGate& installationGate,
                                             UpdateInstallationStatusStore& installationStatus,
                                             std::shared_ptr<platform::DispatchQueue> launchQueue)
    : environment_(environment),
      locations_(locations),
      packages_(packages),
      identity_(identity),
      probes_(probes),
      backup_(backup),
      runnerJobs_(runnerJobs),
      installationGate_(installationGate),
      installationStatus_(installationStatus),
      launchQueue_(std::move(launchQueue)) {}

// The lock makes the test and the creation one step; otherwise two first callers could each build
// a queue and their launches would no longer run one after the other.
std::shared_ptr<platform::DispatchQueue> UpdateInstallerLaunch::launchQueue() {
    std::lock_guard guard(launchQueueLock_);
    if (!launchQueue_) launchQueue_ = std::make_shared<platform::SerialQueue>("com.quillmar.update-installer.launch");
    return launchQueue_;
}

std::filesystem::path UpdateInstallerLaunch::updateLogURL() const {
    const auto& folder = locations_.updateLogDirectory;
    UpdateFiles::createFolder(folder, 0750);
    const std::time_t now = std::chrono::system_clock::to_time_t(environment_.clock->now());
    std::tm local{};
    ::localtime_r(&now, &local);
    // Eight digits, a dash and six digits make 15 characters plus the terminator, well within 32
    // bytes.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const auto file = folder / ("update-installer-" + std::string(stamp) + ".log");
    platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw UpdateFileError::posix(errno, "failed to create update log " + file.string());
    // The mode passed to open applies only to a newly created file and is narrowed by the umask;
    // fchmod sets exactly 0600 on a file that was already there as well.
    if (::fchmod(fd.get(), 0600) != 0)
        throw UpdateFileError::posix(errno, "failed to set the mode of " + file.string());
    return file;
}

// The reply reports admission, not installation. The newer-than-installed test runs twice, before
// the marker and again while the marker is held, because another installation may have finished in
// between.
nlohmann::json UpdateInstallerLaunch::launchInstaller(std::string_view path, std::string_view expectedSHA256,
                                                      std::string_view expectedVersion,
                                                      std::string_view expectedBundleVersion) {
    // Tested before anything is staged, so this refusal has nothing to clean up.
    if (!probes_.recoveryActorIsReady())
        throw UpdateInstallerError::recoveryActorUnavailable(UpdateLocations::kRecoveryActor);
    // Everything below works on the staged copy, so a change to the caller's file after this point
    // does not alter what is checked and installed.
    const std::filesystem::path staged = packages_.stageRootOwnedCopy(path);

    ValidatedArtifact artifact;
    try {
        artifact =
            packages_.validatePackageArtifact(staged.string(), expectedSHA256, expectedVersion, expectedBundleVersion);
        packages_.requireNewerThanInstalled({artifact.metadata.version, artifact.metadata.bundleVersion});
    } catch (...) {
        removeStagedCopy(staged);
        throw;
    }
    const UpdatePackageValidation& validation = artifact.validation;
    const std::string startedAt = environment_.nowText();

    std::optional<shared::Uuid> transaction;
    std::optional<UpdateInstallationGate::Snapshot> snapshot;
    try {
        // Publishing and reading back share one hold of the lock, so the snapshot is that of the
        // marker just published and no other holder of the lock can step in between.
        std::lock_guard guard(installationGate_.lock());
        UpdateInstallationGate::Snapshot values;
        values.stagedPackagePath = validation.packagePath;
        values.expectedVersion = validation.version;
        values.expectedBundleVersion = validation.bundleVersion;
        values.expectedDaemonSHA256 = validation.daemonSHA256;
        values.source = "app";
        values.startedAtUTC = startedAt;
        // An empty id is reported below as an installation in progress, while an exception is
        // passed on unchanged; both drop the staged copy.
        transaction = installationGate_.publishMarkerLocked(values);
        if (transaction) snapshot = installationGate_.readMarkerLocked();
    } catch (...) {
        removeStagedCopy(staged);
        throw;
    }
    if (!transaction) {
        removeStagedCopy(staged);
        throw UpdateInstallerError::installationInProgress();
    }
    // From here on the transaction is ours: any failure closes it again.
    const shared::Uuid id = *transaction;
    auto close = [&] {
        removeStagedCopy(staged);
        installationGate_.finish(id);
    };
    if (!snapshot) {
        // A marker we published but cannot read back would keep every later update and the
        // daemon's normal start fenced; it is closed like any other failure.
        close();
        throw UpdateInstallerError::installationInProgress();
    }

    std::filesystem::path log;
    bool preparingRecorded = false;
    try {
        installationStatus_.write(State::preparing, *snapshot, startedAt);
        // Set only once the write has returned, so a failure of that write itself closes the
        // transaction without trying to record "launch_failed".
        preparingRecorded = true;
        AppVersion installed = identity_.trustedInstalledAppVersion();
        // For example, candidate 1.4.0 passes the first test over installed 1.3.0; if the same
        // 1.4.0 release was installed before the marker was won, it is no longer strictly newer
        // and is refused here.
        if (!shared::UpdateTrustPolicy::isStrictlyNewer(validation.version, validation.bundleVersion, installed.version,
                                                        installed.bundleVersion))
            throw UpdateInstallerError::downgradeRejected("candidate was no longer newer after transaction admission");
        log = updateLogURL();
    } catch (...) {
        // A record left at "preparing" would show the app an update under way that never comes.
        if (preparingRecorded) recordLaunchFailed(*snapshot);
        close();
        throw;
    }

    nlohmann::json reply{{"status", "ok"},
                         {"mode", "independent_launchd_installer"},
                         {"runner_label", UpdateRunnerJobs::runnerLabel(id)},
                         {"transaction_id", id.string()},
                         {"log_path", log.string()},
                         {"validation", validation.toDictionary()}};
    // The backup copies the whole installation and the submission may wait on launchctl:
    // neither belongs on the queue that serves the socket and the safety tick.
    launchQueue()->async([this, snapshot = *snapshot, log] { continueInstallerLaunch(snapshot, log); });
    return reply;
}

// Keeps a std::exception from escaping, since the callers are in the middle of a cleanup and must
// still finish the transaction afterwards.
void UpdateInstallerLaunch::recordLaunchFailed(const UpdateInstallationGate::Snapshot& snapshot) {
    try {
        installationStatus_.write(State::launchFailed, snapshot, environment_.nowText());
    } catch (const std::exception& error) {
        environment_.logFailure("installer launch cannot record \"launch_failed\"", error.what());
    }
}

// Runs on the launch queue after the reply has gone out, so failures end in the log and the status
// record instead of reaching the caller. The queued lambda holds copies of the snapshot and the
// log path but a plain `this`, so the object must outlive the queued work.
void UpdateInstallerLaunch::continueInstallerLaunch(const UpdateInstallationGate::Snapshot& snapshot,
                                                    const std::filesystem::path& log) {
    const shared::Uuid& id = snapshot.transactionID;
    const std::filesystem::path staged = snapshot.stagedPackagePath;
    // The gate is finished last. The backup folder is one fixed place, not one per transaction, so
    // freeing the gate earlier would let the next transaction start a backup that this cleanup
    // then deletes.
    auto fail = [&](const std::string& reason) {
        appendToLog(log, "update installer launch failed: " + reason);
        recordLaunchFailed(snapshot);
        removeQuietly(locations_.updateBackupDirectory);
        removeStagedCopy(staged);
        installationGate_.finish(id);
    };

    try {
        backup_.prepareUpdateBackup(id, UpdateBackup::MissingAppRepair::refused);
    } catch (const std::exception& error) {
        // Reported as "launch_failed" rather than left at "preparing": the app polls the
        // status and would otherwise wait for a launch that will never come.
        fail(error.what());
        return;
    }
    try {
        // Reserved before the job is submitted, so that recovery sees a reserved, unclaimed
        // runner: it then gives a young launch time to start and knows there may be a job to
        // remove.
        if (!installationGate_.reserveRunner(id)) throw UpdateInstallerError::installationInProgress();
        runnerJobs_.submitRunner(id, staged, log);
    } catch (const std::exception& error) {
        fail(error.what());
    }
}

}  // namespace quillmar::update
