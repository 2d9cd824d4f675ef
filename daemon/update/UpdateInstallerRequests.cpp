/*
 * Admits an update on request, hands it to launchd and later takes the app's confirmation that it
 * is running again. launchInstaller stages and validates the package, opens a transaction at the
 * installation gate and replies before the slow work, which continueInstallerLaunch does on a
 * separate launch queue. The two halves share the gate's marker, the status store and the staged
 * copy, and once a transaction is open a failure in either closes it. acknowledgeAppRelaunch has
 * its turn only after installation, when the status store says postinstallVerified.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <sstream>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateInstaller.h"
#include "daemon/update/UpdateInstallerError.h"
#include "daemon/update/UpdateTrustPolicy.h"
#include "platform/core/SerialQueue.h"
#include "platform/security/CodeSignature.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;

constexpr const char* kLogFolder = "/Library/Logs/Quillmar";
constexpr const char* kAppProgram = "/Applications/Quillmar.app/Contents/MacOS/Quillmar";

// Takes away the package and the path CodeSignature derives from it. The results of unlink are
// ignored, so this can run on a failure path whether or not both files exist.
void removeStagedCopy(const std::filesystem::path& staged) {
    ::unlink(staged.c_str());
    ::unlink(platform::CodeSignature::pathFor(staged).c_str());
}

// File system errors go into the error code instead of being thrown: the launch failure path calls
// this before it closes the transaction, and an exception here would skip that step.
void removeQuietly(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Adds a line to the transaction's log without disturbing what the job or the tools wrote.
void appendToLog(const std::filesystem::path& log, const std::string& line) {
    // There is no O_CREAT, so the log must already have been made by updateLogURL. O_APPEND places
    // each write at the current end even while launchd or a tool writes to the same file, and
    // O_NOFOLLOW refuses a symbolic link as the last path element.
    platform::UniqueFd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return;
    const std::string text = line + "\n";
    [[maybe_unused]] auto ignored = ::write(fd.get(), text.data(), text.size());
}

// For example, "  501 /bin/x " becomes "501 /bin/x". A line of nothing but blanks returns early,
// so the second search is sure to find a character.
std::string trimmedSpacesAndTabs(const std::string& line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Derived from the transaction ID alone, so the label in the reply and the one given to launchctl
// agree without being stored.
std::string UpdateInstaller::runnerLabel(const shared::Uuid& transactionID) {
    return "com.quillmar.update-installer." + UpdateFiles::lowercase(transactionID.string());
}

void UpdateInstaller::setLaunchQueue(std::shared_ptr<platform::DispatchQueue> queue) {
    std::lock_guard guard(launchQueueLock_);
    launchQueue_ = std::move(queue);
}

// The queue is made on first use, under the same lock as setLaunchQueue, so two callers cannot
// create two queues. The caller gets its own shared pointer, which keeps the queue alive if
// another one is set meanwhile.
std::shared_ptr<platform::DispatchQueue> UpdateInstaller::launchQueue() {
    std::lock_guard guard(launchQueueLock_);
    if (!launchQueue_) launchQueue_ = std::make_shared<platform::SerialQueue>("com.quillmar.update-installer.launch");
    return launchQueue_;
}

// Creates the empty log and returns its path. The name carries the local time to the second, and
// O_TRUNC empties a file that already has that name.
std::filesystem::path UpdateInstaller::updateLogURL() const {
    const auto folder = environment_.root.resolve(kLogFolder);
    UpdateFiles::createFolder(folder, 0750);
    const std::time_t now = std::chrono::system_clock::to_time_t(environment_.clock->now());
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const auto file = folder / ("update-installer-" + std::string(stamp) + ".log");
    platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw UpdateFileError::posix(errno, "failed to create update log " + file.string());
    // The mode given to open counts only for a new file and is reduced by the umask. Setting it on
    // the descriptor gives a file that already existed 0600 as well.
    if (::fchmod(fd.get(), 0600) != 0)
        throw UpdateFileError::posix(errno, "failed to set the mode of " + file.string());
    return file;
}

// Throws if the update is refused, with the staged copy removed again. The caller's path is used
// only to make that copy: validation, the marker and the runner all work from the staged package,
// so a later change to the original has no effect on what is installed.
nlohmann::json UpdateInstaller::launchInstaller(std::string_view path, std::string_view expectedSHA256,
                                                std::string_view expectedVersion,
                                                std::string_view expectedBundleVersion) {
    // Checked before staging, so a refusal here has nothing to clean up.
    if (!recoveryActorIsReady()) throw UpdateInstallerError::recoveryActorUnavailable(UpdateLocations::kRecoveryActor);
    const std::filesystem::path staged = stageRootOwnedCopy(path);

    ValidatedArtifact artifact;
    try {
        artifact = validatePackageArtifact(staged.string(), expectedSHA256, expectedVersion, expectedBundleVersion);
        AppVersion installed = trustedInstalledAppVersion();
        const auto& candidate = artifact.metadata;
        if (!UpdateTrustPolicy::isStrictlyNewer(candidate.version, candidate.bundleVersion, installed.version,
                                                installed.bundleVersion))
            throw UpdateInstallerError::downgradeRejected(
                "candidate=" + candidate.version + " (" + candidate.bundleVersion +
                "), installed=" + installed.version + " (" + installed.bundleVersion + ")");
    } catch (...) {
        removeStagedCopy(staged);
        throw;
    }
    const UpdatePackageValidation& validation = artifact.validation;
    const std::string startedAt = nowText();

    // Two different failures: an empty transaction means the gate did not admit us, so there is
    // nothing to finish; an empty snapshot with a transaction means our marker exists and has to
    // be closed.
    std::optional<shared::Uuid> transaction;
    std::optional<UpdateInstallationGate::Snapshot> snapshot;
    try {
        // Publishing and reading back share one hold of the lock, so the snapshot describes the
        // marker just written. The background half takes its transaction ID from that snapshot.
        std::lock_guard guard(installationGate_.lock());
        UpdateInstallationGate::Snapshot values;
        values.stagedPackagePath = validation.packagePath;
        values.expectedVersion = validation.version;
        values.expectedBundleVersion = validation.bundleVersion;
        values.expectedDaemonSHA256 = validation.daemonSHA256;
        values.source = "app";
        values.startedAtUTC = startedAt;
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
    try {
        installationStatus_.write(State::preparing, *snapshot, startedAt);
        // The first comparison ran before the gate was ours, and another installation could have
        // finished in between. With the marker published, the installed version is read again.
        AppVersion installed = trustedInstalledAppVersion();
        if (!UpdateTrustPolicy::isStrictlyNewer(validation.version, validation.bundleVersion, installed.version,
                                                installed.bundleVersion))
            throw UpdateInstallerError::downgradeRejected("candidate was no longer newer after transaction admission");
        // The log has to exist before the work is queued: the reply names it, and neither
        // appendToLog nor the runner creates it.
        log = updateLogURL();
    } catch (...) {
        close();
        throw;
    }

    nlohmann::json reply{{"status", "ok"},
                         {"mode", "independent_launchd_installer"},
                         {"runner_label", runnerLabel(id)},
                         {"transaction_id", id.string()},
                         {"log_path", log.string()},
                         {"validation", validation.toDictionary()}};
    // The backup copies the whole installation and the submission may wait on launchctl:
    // neither belongs on the queue that serves the socket and the safety tick.
    launchQueue()->async([this, snapshot = *snapshot, log] { continueInstallerLaunch(snapshot, log); });
    // "ok" means admitted and queued, not installed. A failure after this point shows up in the
    // status store as launchFailed and in the log, not in this reply.
    return reply;
}

// Runs on the launch queue after launchInstaller may have returned, which is why the queued work
// holds its own copies of the snapshot and the log path.
void UpdateInstaller::continueInstallerLaunch(const UpdateInstallationGate::Snapshot& snapshot,
                                              const std::filesystem::path& log) {
    const shared::Uuid& id = snapshot.transactionID;
    const std::filesystem::path staged = snapshot.stagedPackagePath;
    // Finishing the transaction comes last, so the backup and the staged files are cleared while
    // the gate is still held. A failed status write is swallowed because the cleanup and the
    // closing must happen regardless.
    auto fail = [&](const std::string& reason) {
        appendToLog(log, "update installer launch failed: " + reason);
        try {
            installationStatus_.write(State::launchFailed, snapshot, nowText());
        } catch (const std::exception&) {
        }
        removeQuietly(locations_.updateBackupDirectory);
        removeStagedCopy(staged);
        installationGate_.finish(id);
    };

    try {
        // The backup must precede the submission: the runner exits with 2 when it finds no backup
        // inventory for its transaction.
        prepareUpdateBackup(id, false);
    } catch (const std::exception& error) {
        // Reported as "launch_failed" rather than left at "preparing": the app polls the
        // status and would otherwise wait for a launch that will never come.
        fail(error.what());
        return;
    }
    try {
        // Reserved before the submission, because launchd may start the job as soon as it is
        // submitted and the runner then tries to claim the transaction.
        if (!installationGate_.reserveRunner(id)) throw UpdateInstallerError::installationInProgress();
        // What follows "--" is the command launchd runs: the daemon in runner mode with the ID,
        // package and log. The runner compares the package path with the marker's text, so it must
        // be passed unchanged. Output and errors both go to the update log.
        const std::vector<std::string> arguments{"submit",
                                                 "-l",
                                                 runnerLabel(id),
                                                 "-o",
                                                 log.string(),
                                                 "-e",
                                                 log.string(),
                                                 "--",
                                                 UpdateLocations::kCanonicalDaemon,
                                                 "--update-installer-runner",
                                                 id.string(),
                                                 staged.string(),
                                                 log.string()};
        auto submission = runAllowingFailure("/bin/launchctl", arguments, std::nullopt, kToolTimeoutSeconds);
        if (submission.exitCode != 0) throw UpdateInstallerError::installerLaunchFailed(submission.combinedOutput);
    } catch (const std::exception& error) {
        fail(error.what());
    }
}

// Returns 0 once the acknowledgement is recorded and 2 otherwise. The recorded state is what
// allows the runner's completeVerifiedInstallation to close the transaction.
std::int32_t UpdateInstaller::acknowledgeAppRelaunch(std::string_view transactionID) {
    if (!environment_.effectiveUID || environment_.effectiveUID() != environment_.privilegedUID) return 2;
    auto id = shared::Uuid::parse(transactionID);
    if (!id) return 2;
    auto marker = installationGate_.readMarker();
    if (!marker || marker->transactionID != *id) return 2;
    auto record = installationStatus_.read();
    // Just one state is accepted, so a repeated acknowledgement after a successful one returns 2:
    // the record has already moved on to appRelaunchAcknowledged.
    if (!record || record->transactionID != *id || record->state != State::postinstallVerified ||
        !appRelaunchReadbackIsSatisfied())
        return 2;
    try {
        installationStatus_.write(State::appRelaunchAcknowledged, *marker, nowText());
        return 0;
    } catch (const std::exception&) {
        return 2;
    }
}

// Looks for a process of the console user that runs the app. When the user, the user ID or the
// listing cannot be obtained the answer is false, so the acknowledgement is refused rather than
// assumed.
bool UpdateInstaller::appRelaunchReadbackIsSatisfied() const {
    if (!environment_.consoleUser) return false;
    auto name = environment_.consoleUser->consoleUserName();
    if (!name) return false;
    // With root on the console, by name or by ID 0, no app process is required.
    if (*name == "root") return true;
    auto uid = environment_.consoleUser->userID(*name);
    if (!uid) return false;
    if (*uid == 0) return true;
    UpdateProcessResult listing;
    try {
        // The "=" after each column name suppresses the header, so every line is a user ID
        // followed by a command.
        listing = runAllowingFailure("/bin/ps", {"-ax", "-o", "uid=,command="}, std::nullopt, kToolTimeoutSeconds);
    } catch (const std::exception&) {
        return false;
    }
    if (listing.exitCode != 0) return false;
    // The app's program as this host runs it (its Mac path below the host root).
    const std::string program = environment_.root.resolve(kAppProgram).string();
    const std::string owner = std::to_string(*uid);
    std::istringstream lines(listing.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        line = trimmedSpacesAndTabs(line);
        if (line.empty()) continue;
        // For "501 /Applications/..." the blank is at index 3 and "501" is compared as a whole, so
        // a process of user 5010 does not count for user 501. The program is then searched for
        // from the blank onwards.
        const auto space = line.find_first_of(" \t");
        if (space == std::string::npos || line.substr(0, space) != owner) continue;
        if (line.find(program, space) != std::string::npos) return true;
    }
    return false;
}

}  // namespace quillmar::update
