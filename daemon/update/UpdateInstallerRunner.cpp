/*
 * Runs the system installer for one transaction and turns the outcome into a recorded state and an
 * exit status. runInstallerTransaction checks its arguments against the marker, claims the
 * transaction and starts the installer; success leads to completeVerifiedInstallation and failure
 * to finalizeFailedInstallation. A runner that finds the transaction already claimed goes to
 * resumeClaimedRunner, which picks the next step from the recorded state. Apart from the
 * installer's own status, which is passed on when it fails, 1 means rolled back and 2 means
 * refused or unresolved.
 */
#include "daemon/update/UpdateInstallerRunner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/core/WriteAll.h"
#include "platform/security/UniqueFd.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;
using Leftovers = UpdateTransactionSteps::Leftovers;
using Closing = UpdateTransactionSteps::Closing;
using InventoryLoad = UpdateTransactionOperations::InventoryLoad;

// The timeout message written to the log says 15 minutes, so the two must change together.
constexpr auto kInstallerLimit = std::chrono::seconds(900);
constexpr auto kInstallerGrace = std::chrono::seconds(30);

// The closing slash keeps a folder from matching its neighbours: "/a/Updates/" is no prefix of
// "/a/UpdatesOld/x", while "/a/Updates" would be.
std::string asFolderPrefix(const std::filesystem::path& folder) {
    std::string text = folder.string();
    if (!text.ends_with('/')) text += '/';
    return text;
}

}  // namespace

UpdateInstallerRunner::UpdateInstallerRunner(const UpdateTransactionServices& services,
                                             const UpdateReleaseFloor& releaseFloor)
    : UpdateTransactionDriver(services), releaseFloor_(releaseFloor) {}

// Every check up to the claim returns 2 without touching the recorded state, so a wrong call
// cannot disturb a transaction in progress.
std::int32_t UpdateInstallerRunner::runInstallerTransaction(std::string_view transactionID,
                                                            std::string_view packagePath, std::string_view logPath) {
    if (!environment_.runsPrivileged()) return 2;
    auto id = shared::Uuid::parse(transactionID);
    if (!id) return 2;
    auto snapshot = installationGate_.readMarker();
    if (!snapshot || snapshot->transactionID != *id || snapshot->stagedPackagePath != packagePath) return 2;
    const std::string package(packagePath);
    const std::string log(logPath);
    // Prefixes compared on normalised paths, so "Updates/../x" cannot slip past them.
    const auto normal = [](const std::string& text) { return std::filesystem::path(text).lexically_normal().string(); };
    if (normal(package) != package || normal(log) != log ||
        !package.starts_with(asFolderPrefix(locations_.rootStagingDirectory)) ||
        !log.starts_with(asFolderPrefix(locations_.updateLogDirectory)))
        return 2;
    // Without a backup a failed installation could not be undone, so the installer is not started.
    if (!operations_.hasBackupInventory(*id)) return 2;

    // Appending: the job's own output goes to the same file through launchd.
    platform::UniqueFd logFile(::open(log.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    // Opened before the claim, so a missing log leaves the transaction unclaimed.
    if (!logFile) return 2;

    bool claimed = false;
    try {
        claimed = installationGate_.claimRunner(*id);
    } catch (const std::exception& error) {
        environment_.logFailure("installer runner cannot claim its transaction", error.what());
        return 2;
    }
    // Not an error: launchd can start a submitted job again, and the second runner must continue
    // from the recorded state instead of installing twice.
    if (!claimed) {
        logFile.reset();
        return resumeClaimedRunner(*snapshot);
    }
    recordState(State::installing, *snapshot);

    platform::ProcessRequest request;
    request.executable = "/usr/sbin/installer";
    request.arguments = {"-pkg", package, "-target", "/"};
    request.timeout = kInstallerLimit;
    request.terminationGrace = kInstallerGrace;
    // Straight into the log as the installer writes it: a runner killed half-way leaves the
    // log with everything the installer said until then.
    request.outputDescriptor = logFile.get();
    platform::ProcessResult run = environment_.processRunner->run(request);
    // Whatever a runner handed back instead of writing it to the log is kept as well.
    // A log that cannot be written to is not a reason to stop the installer.
    platform::writeAll(logFile.get(), run.standardOutput);
    platform::writeAll(logFile.get(), run.standardError);
    // Even if the installer never started, the transaction is claimed by now and has to be ended
    // through the rollback.
    if (!run.launched) {
        logFile.reset();
        return finalizeFailedInstallation(*snapshot);
    }
    // No rollback is tried after a timeout. The marker and backup stay in place for manual
    // recovery.
    if (run.timedOut) {
        platform::writeAll(logFile.get(), "Quillmar update installer exceeded the 15 minute safety limit.\n");
        recordState(State::manualRecoveryRequired, *snapshot);
        return 2;
    }
    logFile.reset();
    // A signal takes precedence: an installer killed by signal 9 yields 9, one that exits with 1
    // yields 1. That value is returned whatever the rollback achieves.
    const int status = run.terminationSignal != 0 ? run.terminationSignal : run.exitStatus;
    if (status != 0) {
        finalizeFailedInstallation(*snapshot);
        return status;
    }
    // The app has yet to acknowledge its relaunch, so the runner ends successfully and leaves the
    // transaction open.
    auto record = installationStatus_.read();
    if (record && record->transactionID == *id && record->state == State::postinstallVerified) return 0;
    return completeVerifiedInstallation(*snapshot);
}

// Closes the transaction only after the app's acknowledgement. The two earlier postinstall states
// return 0 with the marker in place; any other state, or a record of another transaction, leads to
// the rollback.
std::int32_t UpdateInstallerRunner::completeVerifiedInstallation(const Snapshot& snapshot) {
    auto record = installationStatus_.read();
    if (!record || record->transactionID != snapshot.transactionID) return finalizeFailedInstallation(snapshot);
    if (record->state == State::postinstallBootstrapAuthorized || record->state == State::postinstallVerified) return 0;
    if (record->state != State::appRelaunchAcknowledged) return finalizeFailedInstallation(snapshot);
    // The installed release is verified even though the app has acknowledged, and a mismatch still
    // rolls back.
    if (!verification_.verifyInstalledRelease(snapshot)) return finalizeFailedInstallation(snapshot);
    return UpdateTransactionSteps::exitStatus(steps_.completeTransaction(snapshot, Leftovers::cleanUp));
}

// If rolledBack is already recorded only the closing remains; restoring again could fail because
// the backup may be gone.
std::int32_t UpdateInstallerRunner::finalizeFailedInstallation(const Snapshot& snapshot) {
    auto record = installationStatus_.read();
    if (record && record->transactionID == snapshot.transactionID && record->state == State::rolledBack)
        return steps_.closeTransaction(snapshot, Leftovers::cleanUp) == Closing::closed ? 1 : 2;
    return operations_.performRollbackAndVerify(snapshot) ? 1 : 2;
}

std::int32_t UpdateInstallerRunner::resumeClaimedRunner(const Snapshot& snapshot) {
    // The installer from an earlier runner is still at work, and a rollback now would change files
    // underneath it.
    if (operations_.installerProcessIsActive(snapshot)) return 0;
    auto record = installationStatus_.read();
    if (!record || record->transactionID != snapshot.transactionID) return finalizeFailedInstallation(snapshot);
    auto closeWith = [&](std::int32_t success) -> std::int32_t {
        return steps_.closeTransaction(snapshot, Leftovers::cleanUp) == Closing::closed ? success : 2;
    };
    switch (record->state) {
        // Interrupted before the installation was verified, so the previous release is restored.
        case State::preparing:
        case State::installing:
        case State::launchFailed:
            return finalizeFailedInstallation(snapshot);
        // These states are left as they are: 0 ends this runner without closing or undoing
        // anything.
        case State::postinstallBootstrapAuthorized:
        case State::postinstallVerified:
        case State::rollbackHealthRetrying:
        case State::rollbackHealthResuming:
            return 0;
        case State::appRelaunchAcknowledged:
            return completeVerifiedInstallation(snapshot);
        case State::rollbackPendingHealth:
            return operations_.finalizePendingRollbackHealth(snapshot, InventoryLoad::byRollback,
                                                             State::manualRecoveryRequired)
                       ? 1
                       : 2;
        // Closed only if the release floor holds; otherwise the marker stays and the result is 2.
        case State::completed:
            return releaseFloor_.protectedReleaseFloorIsSatisfied() ? closeWith(0) : 2;
        case State::rolledBack:
            return closeWith(1);
        // No automatic step is left, so the marker is kept.
        case State::recoveryFailed:
        case State::manualRecoveryRequired:
            return 2;
    }
    return 2;
}

// A failed write is logged and not passed on, so the installer still runs and a timeout still
// returns its status.
void UpdateInstallerRunner::recordState(State state, const Snapshot& snapshot) {
    try {
        installationStatus_.write(state, snapshot, environment_.nowText());
    } catch (const std::exception& error) {
        environment_.logFailure(
            "installer runner cannot record \"" + std::string(UpdateInstallationStatusStore::rawValue(state)) + "\"",
            error.what());
    }
}

}  // namespace quillmar::update
