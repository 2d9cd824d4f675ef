#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "daemon/update/UpdateBackupInventory.h"
#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateInstaller.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;

constexpr auto kInstallerLimit = std::chrono::seconds(900);
constexpr auto kInstallerGrace = std::chrono::seconds(30);
constexpr const char* kLogFolder = "/Library/Logs/Quillmar";

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // a log that cannot be written to is not a reason to stop
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string asFolderPrefix(const std::filesystem::path& folder) {
    std::string text = folder.string();
    if (!text.ends_with('/')) text += '/';
    return text;
}

}  // namespace

std::int32_t UpdateInstaller::runInstallerTransaction(std::string_view transactionID, std::string_view packagePath,
                                                      std::string_view logPath) {
    if (!environment_.effectiveUID || environment_.effectiveUID() != environment_.privilegedUID) return 2;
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
        !log.starts_with(asFolderPrefix(environment_.root.resolve(kLogFolder))))
        return 2;
    if (!loadBackupInventory(*id)) return 2;

    // Appending: the job's own output goes to the same file through launchd.
    platform::UniqueFd logFile(::open(log.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!logFile) return 2;

    bool claimed = false;
    try {
        claimed = installationGate_.claimRunner(*id);
    } catch (const std::exception&) {
        return 2;
    }
    if (!claimed) {
        logFile.reset();
        return resumeClaimedRunner(*snapshot);
    }
    try {
        installationStatus_.write(State::installing, *snapshot, nowText());
    } catch (const std::exception&) {
    }

    platform::ProcessRequest request;
    request.executable = "/usr/sbin/installer";
    request.arguments = {"-pkg", package, "-target", "/"};
    request.timeout = kInstallerLimit;
    request.terminationGrace = kInstallerGrace;
    request.outputLimit = 64 * 1024 * 1024;
    platform::ProcessResult run = environment_.processRunner->run(request);
    writeAll(logFile.get(), run.standardOutput);
    writeAll(logFile.get(), run.standardError);
    if (!run.launched) {
        logFile.reset();
        return finalizeFailedInstallation(*snapshot);
    }
    if (run.timedOut) {
        writeAll(logFile.get(), "Quillmar update installer exceeded the 15 minute safety limit.\n");
        try {
            installationStatus_.write(State::manualRecoveryRequired, *snapshot, nowText());
        } catch (const std::exception&) {
        }
        return 2;
    }
    logFile.reset();
    const int status = run.terminationSignal != 0 ? run.terminationSignal : run.exitStatus;
    if (status != 0) {
        finalizeFailedInstallation(*snapshot);
        return status;
    }
    auto record = installationStatus_.read();
    if (record && record->transactionID == *id && record->state == State::postinstallVerified) return 0;
    return completeVerifiedInstallation(*snapshot);
}

std::int32_t UpdateInstaller::completeVerifiedInstallation(const UpdateInstallationGate::Snapshot& snapshot) {
    auto record = installationStatus_.read();
    if (!record || record->transactionID != snapshot.transactionID) return finalizeFailedInstallation(snapshot);
    if (record->state == State::postinstallBootstrapAuthorized || record->state == State::postinstallVerified) return 0;
    if (record->state != State::appRelaunchAcknowledged) return finalizeFailedInstallation(snapshot);
    if (!verifyInstalledRelease(snapshot)) return finalizeFailedInstallation(snapshot);
    if (!protectedReleaseFloorIsSatisfied()) return performRollbackAndVerify(snapshot) ? 1 : 2;
    if (!advanceProtectedReleaseFloor()) return 2;
    try {
        installationStatus_.write(State::completed, snapshot, nowText());
        removeBackupDurably();
    } catch (const std::exception&) {
        return 2;
    }
    cleanupStagedPackages(std::filesystem::path(snapshot.stagedPackagePath));
    return installationGate_.finish(snapshot.transactionID) ? 0 : 2;
}

std::int32_t UpdateInstaller::finalizeFailedInstallation(const UpdateInstallationGate::Snapshot& snapshot) {
    auto record = installationStatus_.read();
    if (record && record->transactionID == snapshot.transactionID && record->state == State::rolledBack) {
        try {
            removeBackupDurably();
        } catch (const std::exception&) {
            return 2;
        }
        cleanupStagedPackages(std::filesystem::path(snapshot.stagedPackagePath));
        return installationGate_.finish(snapshot.transactionID) ? 1 : 2;
    }
    return performRollbackAndVerify(snapshot) ? 1 : 2;
}

std::int32_t UpdateInstaller::resumeClaimedRunner(const UpdateInstallationGate::Snapshot& snapshot) {
    if (installerProcessIsActive(snapshot)) return 0;
    auto record = installationStatus_.read();
    if (!record || record->transactionID != snapshot.transactionID) return finalizeFailedInstallation(snapshot);
    auto closeAfterCleanup = [&](std::int32_t success) -> std::int32_t {
        try {
            removeBackupDurably();
        } catch (const std::exception&) {
            return 2;
        }
        cleanupStagedPackages(std::filesystem::path(snapshot.stagedPackagePath));
        return installationGate_.finish(snapshot.transactionID) ? success : 2;
    };
    switch (record->state) {
        case State::preparing:
        case State::installing:
        case State::launchFailed:
            return finalizeFailedInstallation(snapshot);
        case State::postinstallBootstrapAuthorized:
        case State::postinstallVerified:
        case State::rollbackHealthRetrying:
        case State::rollbackHealthResuming:
            return 0;
        case State::appRelaunchAcknowledged:
            return completeVerifiedInstallation(snapshot);
        case State::rollbackPendingHealth:
            return finalizePendingRollbackHealth(snapshot, std::nullopt, State::manualRecoveryRequired) ? 1 : 2;
        case State::completed:
            return protectedReleaseFloorIsSatisfied() ? closeAfterCleanup(0) : 2;
        case State::rolledBack:
            return closeAfterCleanup(1);
        case State::recoveryFailed:
        case State::manualRecoveryRequired:
            return 2;
    }
    return 2;
}

bool UpdateInstaller::installerProcessIsActive(const UpdateInstallationGate::Snapshot& snapshot) const {
    if (snapshot.source == "manual") return false;
    // The search leaves this process out (rootProcessIsActive skips its own pid), so a
    // resumed runner does not find itself.
    if (rootProcessIsActive(std::vector<std::string>{"--update-installer-runner", snapshot.transactionID.string()}))
        return true;
    return rootProcessIsActive(std::vector<std::string>{"/usr/sbin/installer", snapshot.stagedPackagePath});
}

void UpdateInstaller::removeSubmittedInstallerRunner(std::string_view transactionID) const {
    auto id = shared::Uuid::parse(transactionID);
    if (!id) return;
    try {
        runAllowingFailure("/bin/launchctl", {"bootout", "system/" + runnerLabel(*id)}, std::nullopt,
                           kToolTimeoutSeconds);
    } catch (const std::exception&) {
    }
}

bool UpdateInstaller::submittedRunnerIsLoaded(const shared::Uuid& transactionID) const {
    try {
        return runAllowingFailure("/bin/launchctl", {"print", "system/" + runnerLabel(transactionID)}, std::nullopt,
                                  kToolTimeoutSeconds)
                   .exitCode == 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quillmar::update
