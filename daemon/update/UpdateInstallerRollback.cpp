/*
 * Puts the backed-up installation back and decides whether the result counts as a rollback.
 * performRollbackAndVerify restores the files, records rollbackPendingHealth and hands over to
 * finalizePendingRollbackHealth, which restarts the daemon, checks files, release and power
 * policy, and then either records rolledBack and cleans up or records a failure and stops the
 * daemon. A repair baseline takes a separate route that ends in manual recovery even when its
 * files match. The status is recorded before the backup is removed, and the gate is finished last,
 * so an interrupted rollback can still be picked up.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "daemon/update/UpdateBackupInventory.h"
#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateInstaller.h"
#include "daemon/update/UpdateRollbackCoordinator.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;

// A link whose target is missing counts as absent, and so does a path that cannot be examined.
bool existsFollowingLinks(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// Turns each backup component into a backup path, a destination and a flag for whether it was
// installed before. A component without an entry in the map is treated as not installed.
bool UpdateInstaller::restoreBackup(const std::map<std::string, bool>& componentState) const {
    std::vector<UpdateRollbackCoordinator::Target> targets;
    std::set<std::filesystem::path> parents;
    for (const auto& component : backupComponents()) {
        auto state = componentState.find(component.key);
        const auto destination = environment_.root.resolve(component.source);
        targets.push_back({locations_.updateBackupDirectory / component.backupName, destination,
                           state != componentState.end() && state->second});
        // Components may share a folder; the set makes sure it is synced once.
        parents.insert(destination.parent_path());
    }
    // Failures are reported as false, including a tool that cannot be run. The tree is synced
    // before success is reported, so a copy is not relied on while its data is still in memory.
    auto copy = [this](const std::filesystem::path& from, const std::filesystem::path& to) {
        try {
            auto result =
                runAllowingFailure("/usr/bin/ditto", {from.string(), to.string()}, std::nullopt, kToolTimeoutSeconds);
            if (result.exitCode != 0) return false;
            syncTree(to);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    // Unlike copy, this reports failure by throwing. A rename works only within one file system.
    auto move = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::filesystem::rename(from, to);
    };
    if (!UpdateRollbackCoordinator::restoreAll(targets, UpdateRollbackCoordinator::FileManager::standard(), copy, move))
        return false;
    // A rename changes the folder, not the file, so it survives a power loss only once the parent
    // folder itself is synced.
    for (const auto& parent : parents) {
        platform::UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A folder that is not there holds nothing restored (an absent component stays absent).
        if (!fd && errno == ENOENT) continue;
        if (!fd || ::fsync(fd.get()) != 0) return false;
    }
    return true;
}

// Checks both directions: a component recorded as present must exist with the recorded digest, and
// one recorded as absent must not exist. A present component without a digest fails, since there
// is nothing to compare it with.
bool UpdateInstaller::restoredComponentsMatch(const UpdateBackupInventory& inventory) const {
    for (const auto& component : backupComponents()) {
        auto recorded = inventory.components.find(component.key);
        const bool expected = recorded != inventory.components.end() && recorded->second;
        const auto source = environment_.root.resolve(component.source);
        if (existsFollowingLinks(source) != expected) return false;
        if (!expected) continue;
        auto digest = inventory.digests.find(component.key);
        if (digest == inventory.digests.end()) return false;
        try {
            if (componentDigest(source) != digest->second) return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

// Matching digests show only that the files equal the backup. This also asks whether the app,
// recovery app and daemon pass the trust checks and agree on the release the inventory names. A
// repair baseline never qualifies.
bool UpdateInstaller::restoredPriorReleaseIsTrusted(const UpdateBackupInventory& inventory) const {
    if (inventory.repairBaseline) return false;
    auto app = inventory.components.find("app");
    // A backup without an app is consistent only if it names no prior release; a backup with an
    // app must name one.
    if (app == inventory.components.end() || !app->second) return !inventory.priorRelease;
    if (!inventory.priorRelease) return false;
    const PriorRelease& prior = *inventory.priorRelease;
    try {
        const AppVersion expected{prior.version, prior.bundleVersion};
        if (trustedInstalledAppVersion() != expected) return false;
        if (trustedAppVersion(locations_.recoveryAppURL, kRecoveryAppBundleIdentifier) != expected) return false;
        if (!trustedTool(locations_.canonicalDaemonURL)) return false;
        if (sha256(locations_.canonicalDaemonURL) != prior.daemonSHA256) return false;
        // The daemon's own identity must agree as well, including the recovery protocol, which the
        // app versions do not cover.
        auto identity = trustedDaemonReleaseIdentity(locations_.canonicalDaemonURL);
        return identity && identity->version == prior.version && identity->bundleVersion == prior.bundleVersion &&
               identity->recoveryProtocol == prior.recoveryProtocol;
    } catch (const std::exception&) {
        return false;
    }
}

// Each flag must be present, boolean and false. A missing flag or a number 0 fails, so a daemon
// that does not report a setting is not taken to have it off.
bool UpdateInstaller::powerPolicyIsVanilla(const nlohmann::json& reply) {
    if (!reply.is_object()) return false;
    auto status = reply.find("status");
    if (status == reply.end() || !status->is_string() || status->get<std::string>() != "ok") return false;
    for (const char* key : {"charge_limit_enabled", "charge_protector_enabled", "safety_drain_enabled",
                            "safety_drain_active", "heat_protection_enabled", "one_time_full_charge_active",
                            "system_sleep_disabled_by_quillmar", "fan_policy_enabled", "smart_app_preset_enabled"}) {
        auto flag = reply.find(key);
        if (flag == reply.end() || !flag->is_boolean() || flag->get<bool>()) return false;
    }
    // The one flag with the opposite sense: it must be true.
    auto fallback = reply.find("hardware_fallback_active");
    return fallback != reply.end() && fallback->is_boolean() && fallback->get<bool>();
}

bool UpdateInstaller::daemonPowerPolicyIsVanilla() const {
    auto reply = daemonJSONResponse("{\"cmd\":\"get_power_policy_state\"}", 2);
    return reply && powerPolicyIsVanilla(*reply);
}

// Restarts the daemon from the restored files, then verifies them before sending it any command,
// and finally resets its policy and checks that. The first failed step ends it with false; leaving
// the daemon stopped is up to the caller.
bool UpdateInstaller::restartRestoredInstallationAndVerify(const UpdateBackupInventory& inventory) const {
    if (inventory.repairBaseline) return false;
    if (!UpdateFiles::exists(locations_.daemonLaunchDaemonPlistURL)) return false;
    const std::string plist = UpdateLocations::kDaemonLaunchDaemonPlist;
    // An empty result means the tool could not be run. It compares unequal to 0, so the checks
    // below treat it like a failing exit code.
    auto tool = [this](const char* executable, const std::vector<std::string>& arguments) -> std::optional<int> {
        try {
            return runAllowingFailure(executable, arguments, std::nullopt, kToolTimeoutSeconds).exitCode;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    // The result is ignored because bootout also fails when the job is not loaded. What matters is
    // that a loaded job is gone before bootstrap.
    tool("/bin/launchctl", {"bootout", "system", plist});
    if (tool("/bin/launchctl", {"bootstrap", "system", plist}) != 0) return false;
    // "-k" kills an instance that is already running, so the daemon being checked is one started
    // after the restore.
    if (tool("/bin/launchctl", {"kickstart", "-k", "system/com.quillmar.node"}) != 0) return false;
    if (!restoredComponentsMatch(inventory) || !restoredPriorReleaseIsTrusted(inventory)) return false;
    if (!waitForDaemonHealth(45)) return false;
    if (!daemonCommandIsHealthy("{\"cmd\":\"reset_to_vanilla\"}", 15)) return false;
    if (tool("/usr/bin/pmset", {"disablesleep", "0"}) != 0) return false;
    if (!daemonPowerPolicyIsVanilla()) return false;
    // Health and policy are checked a second time, so settings that come back shortly after the
    // reset are not missed.
    if (!waitForDaemonHealth(45)) return false;
    return daemonPowerPolicyIsVanilla();
}

// True means rolledBack is on record, even if the cleanup after it failed. An empty inventory is
// loaded here, which lets a resumed runner call this without one.
bool UpdateInstaller::finalizePendingRollbackHealth(const UpdateInstallationGate::Snapshot& snapshot,
                                                    const std::optional<UpdateBackupInventory>& inventory,
                                                    State failureState) {
    auto loaded = inventory ? inventory : loadBackupInventory(snapshot.transactionID);
    if (loaded && restartRestoredInstallationAndVerify(*loaded)) {
        // Recorded before the backup goes: if this write fails, the backup and marker are both
        // kept and the rollback can be tried again.
        try {
            installationStatus_.write(State::rolledBack, snapshot, nowText());
        } catch (const std::exception&) {
            return false;
        }
        try {
            removeBackupDurably();
        } catch (const std::exception&) {
            // The marker stays; the runner or recovery finds "rolled_back" and cleans up.
            return true;
        }
        cleanupStagedPackages(std::filesystem::path(snapshot.stagedPackagePath));
        installationGate_.finish(snapshot.transactionID);
        return true;
    }
    try {
        // The marker and the backup stay on this path. The daemon is then booted out so that an
        // installation that failed its checks does not keep running, and errors in either step do
        // not change the result.
        installationStatus_.write(failureState, snapshot, nowText());
    } catch (const std::exception&) {
    }
    try {
        runAllowingFailure("/bin/launchctl", {"bootout", "system", UpdateLocations::kDaemonLaunchDaemonPlist},
                           std::nullopt, kToolTimeoutSeconds);
    } catch (const std::exception&) {
    }
    return false;
}

bool UpdateInstaller::performRollbackAndVerify(const UpdateInstallationGate::Snapshot& snapshot) {
    auto inventory = loadBackupInventory(snapshot.transactionID);
    // Without a readable inventory or a complete restore there is nothing to restart, so the
    // marker stays and the gate remains closed to other updates.
    if (!inventory || !restoreBackup(inventory->components)) {
        try {
            installationStatus_.write(State::manualRecoveryRequired, snapshot, nowText());
        } catch (const std::exception&) {
        }
        return false;
    }
    // The restart check rejects a repair baseline, so this branch proves instead that the daemon
    // is stopped.
    if (inventory->repairBaseline) {
        bool stopped = false;
        try {
            runAllowingFailure("/bin/launchctl", {"bootout", "system/com.quillmar.node"}, std::nullopt,
                               kToolTimeoutSeconds);
            // launchctl print fails for a service that is not loaded. The process check is needed
            // too, because a daemon can be running without belonging to the job.
            auto print = runAllowingFailure("/bin/launchctl", {"print", "system/com.quillmar.node"}, std::nullopt,
                                            kToolTimeoutSeconds);
            stopped = print.exitCode != 0 &&
                      !rootProcessIsActive(std::vector<std::string>{UpdateLocations::kCanonicalDaemon});
        } catch (const std::exception&) {
            stopped = false;
        }
        bool written = true;
        try {
            installationStatus_.write(State::manualRecoveryRequired, snapshot, nowText());
        } catch (const std::exception&) {
            written = false;
        }
        // The gate opens only if the status is recorded, the daemon is stopped and the files
        // match. The result is still false; runRollbackTransaction recognises this case by the
        // missing marker.
        if (written && stopped && restoredComponentsMatch(*inventory)) installationGate_.finish(snapshot.transactionID);
        return false;
    }
    try {
        // Recorded before the restart, so a runner started again after an interruption resumes at
        // the health check instead of restoring once more.
        installationStatus_.write(State::rollbackPendingHealth, snapshot, nowText());
    } catch (const std::exception&) {
        return false;
    }
    return finalizePendingRollbackHealth(snapshot, inventory, State::manualRecoveryRequired);
}

// Returns 0 for a verified rollback, 3 for a repair baseline that was restored and closed but
// needs manual recovery, and 2 for everything else.
int UpdateInstaller::runRollbackTransaction(std::string_view transactionID) {
    if (!environment_.effectiveUID || environment_.effectiveUID() != environment_.privilegedUID) return 2;
    auto id = shared::Uuid::parse(transactionID);
    if (!id) return 2;
    auto marker = installationGate_.readMarker();
    if (!marker || marker->transactionID != *id) return 2;
    if (performRollbackAndVerify(*marker)) return 0;
    // A marker that is still there means the transaction was not closed, which rules out 3.
    if (UpdateFiles::exists(locations_.updateTransactionMarker)) return 2;
    auto inventory = loadBackupInventory(*id);
    if (!inventory || !inventory->repairBaseline) return 2;
    auto record = installationStatus_.read();
    if (record && record->transactionID == *id && record->state == State::manualRecoveryRequired) return 3;
    return 2;
}

}  // namespace quillmar::update
