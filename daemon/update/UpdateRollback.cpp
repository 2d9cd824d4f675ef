/*
 * Takes an update back to the release saved in the backup. runRollbackTransaction checks the
 * privilege and the id against the open marker, performRollbackAndVerify has restoreBackup swap
 * the files, and finalizePendingRollbackHealth restarts the daemon and closes the transaction. The
 * status record is written before the restart and before the backup is removed, so the state on
 * disk tells a later run how far this one got. A repair baseline takes its own path and ends in
 * manual recovery, not success.
 */
#include "daemon/update/UpdateRollback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <set>
#include <vector>

#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateIdentifiers.h"
#include "daemon/update/UpdateRollbackCoordinator.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::update {
namespace {

// A link whose target is gone counts as absent here, unlike in the coordinator's lstat test, and
// so does a path that stat cannot reach.
bool existsFollowingLinks(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

UpdateRollback::UpdateRollback(const UpdateEnvironment& environment, const UpdateLocations& locations,
                               const UpdateToolRunner& tools, const UpdateReleaseIdentity& identity,
                               const UpdateDaemonHealth& health, const UpdateProcessProbes& probes,
                               const UpdateBackup& backup, UpdateInstallationGate& installationGate,
                               UpdateInstallationStatusStore& installationStatus)
    : environment_(environment),
      locations_(locations),
      tools_(tools),
      identity_(identity),
      health_(health),
      probes_(probes),
      backup_(backup),
      installationGate_(installationGate),
      installationStatus_(installationStatus) {}

// Best effort: a failed write is logged and swallowed, because the callers are already on a
// failure path and return false whatever happens here.
void UpdateRollback::recordState(State state, const Snapshot& snapshot, std::string_view when) {
    try {
        installationStatus_.write(state, snapshot, environment_.nowText());
    } catch (const std::exception& error) {
        environment_.logFailure(std::string(when) + ": cannot record \"" +
                                    std::string(UpdateInstallationStatusStore::rawValue(state)) + "\"",
                                error.what());
    }
}

bool UpdateRollback::restoreBackup(const std::map<std::string, bool>& componentState) const {
    if (!backup_.backupFolderIsTrusted()) return false;
    std::vector<UpdateRollbackCoordinator::Target> targets;
    std::set<std::filesystem::path> parents;
    for (const auto& component : UpdateBackup::backupComponents()) {
        auto state = componentState.find(component.key);
        const auto destination = environment_.root.resolve(component.source);
        // A component missing from the map counts as not present at backup time, so the restore
        // removes its destination.
        targets.push_back({locations_.updateBackupDirectory / component.backupName, destination,
                           state != componentState.end() && state->second});
        parents.insert(destination.parent_path());
    }
    // The copy is flushed before it is reported good, since the coordinator swaps it in by rename
    // and deletes the old item once all swaps succeed.
    auto copy = [this](const std::filesystem::path& from, const std::filesystem::path& to) {
        try {
            auto result = tools_.runAllowingFailure("/usr/bin/ditto", {from.string(), to.string()}, std::nullopt,
                                                    UpdateToolRunner::kToolTimeoutSeconds);
            if (result.exitCode != 0) return false;
            UpdateFiles::syncTree(to);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    auto move = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::filesystem::rename(from, to);
    };
    if (!UpdateRollbackCoordinator::restoreAll(targets, UpdateRollbackCoordinator::FileManager::standard(), copy, move))
        return false;
    // A rename lives in the parent folder's entries, so each distinct parent is flushed once. A
    // false from here comes after the swap has already happened.
    for (const auto& parent : parents) {
        platform::UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A folder that is not there holds nothing restored (an absent component stays absent).
        if (!fd && errno == ENOENT) continue;
        if (!fd || ::fsync(fd.get()) != 0) return false;
    }
    return true;
}

// Compares disk and inventory both ways: a component recorded as absent must be absent, and a
// present one must have a recorded digest equal to the one computed now. A missing or uncomputable
// digest counts as a mismatch.
bool UpdateRollback::restoredComponentsMatch(const UpdateBackupInventory& inventory) const {
    for (const auto& component : UpdateBackup::backupComponents()) {
        auto recorded = inventory.components.find(component.key);
        const bool expected = recorded != inventory.components.end() && recorded->second;
        const auto source = environment_.root.resolve(component.source);
        if (existsFollowingLinks(source) != expected) return false;
        if (!expected) continue;
        auto digest = inventory.digests.find(component.key);
        if (digest == inventory.digests.end()) return false;
        try {
            if (UpdateBackup::componentDigest(source) != digest->second) return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

bool UpdateRollback::restoredPriorReleaseIsTrusted(const UpdateBackupInventory& inventory) const {
    if (inventory.repairBaseline) return false;
    auto app = inventory.components.find("app");
    // With no app in the backup the inventory must name no prior release either; then there is
    // nothing to compare and the answer is true. An app without a prior release is refused by the
    // next line.
    if (app == inventory.components.end() || !app->second) return !inventory.priorRelease;
    if (!inventory.priorRelease) return false;
    const PriorRelease& prior = *inventory.priorRelease;
    try {
        // Installed app, recovery app and daemon must agree on one version pair: with version 2.1
        // and build 40 recorded, a recovery app at build 39 fails the whole check.
        const AppVersion expected{prior.version, prior.bundleVersion};
        if (identity_.trustedInstalledAppVersion() != expected) return false;
        if (identity_.trustedAppVersion(locations_.recoveryAppURL, UpdateIdentifiers::kRecoveryAppBundleIdentifier) !=
            expected)
            return false;
        if (!identity_.trustedTool(locations_.canonicalDaemonURL)) return false;
        if (UpdateReleaseIdentity::sha256(locations_.canonicalDaemonURL) != prior.daemonSHA256) return false;
        auto identity = identity_.trustedDaemonReleaseIdentity(locations_.canonicalDaemonURL);
        return identity && identity->version == prior.version && identity->bundleVersion == prior.bundleVersion &&
               identity->recoveryProtocol == prior.recoveryProtocol;
    } catch (const std::exception&) {
        return false;
    }
}

bool UpdateRollback::restartRestoredInstallationAndVerify(const UpdateBackupInventory& inventory) const {
    if (inventory.repairBaseline) return false;
    if (!UpdateFiles::exists(locations_.daemonLaunchDaemonPlistURL)) return false;
    const std::string plist = UpdateLocations::kDaemonLaunchDaemonPlist;
    // Gives no value when the tool could not be run. An empty optional is not equal to 0, so the
    // checks below treat it like a non-zero exit.
    auto tool = [this](const char* executable, const std::vector<std::string>& arguments) -> std::optional<int> {
        try {
            return tools_.runAllowingFailure(executable, arguments, std::nullopt, UpdateToolRunner::kToolTimeoutSeconds)
                .exitCode;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    // The result is ignored because the job may not be loaded, but a job left loaded would make
    // the bootstrap below fail.
    tool("/bin/launchctl", {"bootout", "system", plist});
    if (tool("/bin/launchctl", {"bootstrap", "system", plist}) != 0) return false;
    if (tool("/bin/launchctl", {"kickstart", "-k", "system/com.quillmar.node"}) != 0) return false;
    if (!restoredComponentsMatch(inventory) || !restoredPriorReleaseIsTrusted(inventory)) return false;
    if (!health_.waitForDaemonHealth(45)) return false;
    if (!health_.daemonCommandIsHealthy("{\"cmd\":\"reset_to_vanilla\"}", 15)) return false;
    if (tool("/usr/bin/pmset", {"disablesleep", "0"}) != 0) return false;
    if (!health_.daemonPowerPolicyIsVanilla()) return false;
    // Health and power policy are asked again after the reset, so a daemon that passes once and
    // then dies or changes the policy can still be caught.
    if (!health_.waitForDaemonHealth(45)) return false;
    return health_.daemonPowerPolicyIsVanilla();
}

bool UpdateRollback::finalizePendingRollbackHealth(const Snapshot& snapshot,
                                                   const std::optional<UpdateBackupInventory>& inventory,
                                                   State failureState) {
    auto loaded = inventory ? inventory : backup_.loadBackupInventory(snapshot.transactionID);
    if (loaded && restartRestoredInstallationAndVerify(*loaded)) {
        try {
            // Recorded while the backup and the marker still exist: if this write fails, the
            // result is false and both are there for another attempt.
            installationStatus_.write(State::rolledBack, snapshot, environment_.nowText());
        } catch (const std::exception&) {
            return false;
        }
        try {
            backup_.removeBackupDurably();
        } catch (const std::exception& error) {
            // The marker stays; the runner or recovery finds "rolled_back" and cleans up.
            environment_.logFailure("rolled back, but the backup stays for now", error.what());
            return true;
        }
        probes_.cleanupStagedPackages(std::filesystem::path(snapshot.stagedPackagePath));
        // Last step, reached only when the backup is gone; closing earlier could leave a backup
        // with no open transaction leading back to it.
        installationGate_.finish(snapshot.transactionID);
        return true;
    }
    recordState(failureState, snapshot, "restored release is not healthy");
    try {
        tools_.runAllowingFailure("/bin/launchctl", {"bootout", "system", UpdateLocations::kDaemonLaunchDaemonPlist},
                                  std::nullopt, UpdateToolRunner::kToolTimeoutSeconds);
    } catch (const std::exception& error) {
        environment_.logFailure("cannot unload the restored daemon's job", error.what());
    }
    return false;
}

bool UpdateRollback::performRollbackAndVerify(const Snapshot& snapshot) {
    auto inventory = backup_.loadBackupInventory(snapshot.transactionID);
    if (!inventory || !restoreBackup(inventory->components)) {
        recordState(State::manualRecoveryRequired, snapshot, "rollback cannot restore the backup");
        return false;
    }
    // Such an inventory cannot pass restartRestoredInstallationAndVerify, so with the files back
    // in place this branch only stops the daemon, and it returns false even when all went well.
    if (inventory->repairBaseline) {
        bool stopped = false;
        try {
            tools_.runAllowingFailure("/bin/launchctl", {"bootout", "system/com.quillmar.node"}, std::nullopt,
                                      UpdateToolRunner::kToolTimeoutSeconds);
            // A non-zero exit from print means launchd does not know the job; the process probe
            // also covers a daemon still running after its job is gone.
            auto print = tools_.runAllowingFailure("/bin/launchctl", {"print", "system/com.quillmar.node"},
                                                   std::nullopt, UpdateToolRunner::kToolTimeoutSeconds);
            stopped = print.exitCode != 0 &&
                      !probes_.rootProcessIsActive(std::vector<std::string>{UpdateLocations::kCanonicalDaemon});
        } catch (const std::exception& error) {
            environment_.logFailure("cannot stop the daemon of a repaired release", error.what());
            stopped = false;
        }
        bool written = true;
        try {
            installationStatus_.write(State::manualRecoveryRequired, snapshot, environment_.nowText());
        } catch (const std::exception& error) {
            environment_.logFailure("repair rollback cannot record \"manual_recovery_required\"", error.what());
            written = false;
        }
        // Closed only when the status is on disk, the daemon is stopped and the files match;
        // runRollbackTransaction relies on this when it looks for the marker again.
        if (written && stopped && restoredComponentsMatch(*inventory)) installationGate_.finish(snapshot.transactionID);
        return false;
    }
    try {
        // Must be on disk before the restart: UpdateStartupFence allows a normal daemon start in
        // this state although the transaction is still open. If it cannot be written, no restart
        // is tried.
        installationStatus_.write(State::rollbackPendingHealth, snapshot, environment_.nowText());
    } catch (const std::exception&) {
        return false;
    }
    return finalizePendingRollbackHealth(snapshot, inventory, State::manualRecoveryRequired);
}

int UpdateRollback::runRollbackTransaction(std::string_view transactionID) {
    if (!environment_.runsPrivileged()) return 2;
    auto id = shared::Uuid::parse(transactionID);
    if (!id) return 2;
    auto marker = installationGate_.readMarker();
    if (!marker || marker->transactionID != *id) return 2;
    if (performRollbackAndVerify(*marker)) return 0;
    // Tells a closed repair from other failures. Example: a repair baseline that was restored,
    // stopped and recorded has no marker left, its backup still loads, the record says manual
    // recovery under this id, and the answer is 3; with the marker still there it is 2.
    if (UpdateFiles::exists(locations_.updateTransactionMarker)) return 2;
    auto inventory = backup_.loadBackupInventory(*id);
    if (!inventory || !inventory->repairBaseline) return 2;
    auto record = installationStatus_.read();
    if (record && record->transactionID == *id && record->state == State::manualRecoveryRequired) return 3;
    return 2;
}

}  // namespace quillmar::update
