/*
 * Runs an update whose installation is done by outside scripts, which call in between steps with
 * the transaction's id. Beginning publishes a marker and takes a backup, marking records that
 * installation has started, and completing requires the app's relaunch to be acknowledged and the
 * installed release to be verified. The marker and the status record link these separate calls, so
 * each later step checks them afresh. The rollback path stands apart: it works without a marker,
 * from the backup's own seal.
 */
#include "daemon/update/UpdateManualTransaction.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <set>

#include "daemon/update/UpdateFiles.h"
#include "platform/plist/PropertyList.h"
#include "shared/Update/UpdateTrustPolicy.h"

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;

constexpr std::size_t kMaxSealBytes = 1024 * 1024;

}  // namespace

UpdateManualTransaction::UpdateManualTransaction(const UpdateTransactionServices& services)
    : UpdateTransactionDriver(services) {}

std::optional<shared::Uuid> UpdateManualTransaction::beginManualInstallationTransaction(
    std::string_view expectedVersion, std::string_view expectedBundleVersion, std::string_view expectedDaemonSHA256,
    std::FILE* errorOutput) {
    // Privilege and argument format are checked before anything is written, so these refusals
    // leave no marker, status or backup behind.
    if (!environment_.runsPrivileged()) return std::nullopt;
    if (!shared::UpdateTrustPolicy::isDottedNumber(expectedVersion, 2) ||
        !shared::UpdateTrustPolicy::isDottedNumber(expectedBundleVersion, 1) ||
        !shared::UpdateTrustPolicy::isLowercaseHexDigest(expectedDaemonSHA256))
        return std::nullopt;
    const std::string started = environment_.nowText();

    UpdateInstallationGate::Snapshot values;
    values.stagedPackagePath = "manual-package";
    values.expectedVersion = std::string(expectedVersion);
    values.expectedBundleVersion = std::string(expectedBundleVersion);
    values.expectedDaemonSHA256 = std::string(expectedDaemonSHA256);
    values.source = "manual";
    values.startedAtUTC = started;
    std::optional<shared::Uuid> id;
    {
        // publishMarkerLocked runs with the gate's lock held by its caller. The scope ends before
        // the marker is read back and the backup is made, so the lock is not held during that
        // longer work.
        std::lock_guard guard(installationGate_.lock());
        try {
            id = installationGate_.publishMarkerLocked(values);
        } catch (const std::exception& error) {
            environment_.logFailure("cannot open a manual transaction", error.what());
            id.reset();
        }
    }
    if (!id) return std::nullopt;
    auto snapshot = installationGate_.readMarker();
    if (!snapshot) return std::nullopt;

    // Tells the handler whether this transaction has a status record to correct. If the first
    // write itself throws, it stays false and no "launch_failed" is written.
    bool preparingRecorded = false;
    try {
        installationStatus_.write(State::preparing, *snapshot, started);
        preparingRecorded = true;
        // The backup must be complete before the state becomes "installing"; the id is returned
        // only after both, so a caller that holds an id has a backup to fall back on.
        operations_.prepareUpdateBackup(*id, UpdateTransactionOperations::MissingAppRepair::allowed);
        installationStatus_.write(State::installing, *snapshot, environment_.nowText());
        return id;
    } catch (const std::exception& error) {
        if (errorOutput) {
            std::fprintf(errorOutput, "Quillmar manual update transaction preparation failed: %s\n", error.what());
            std::fflush(errorOutput);
        }
        // The transaction closes; its record says so rather than staying at "preparing".
        if (preparingRecorded) {
            try {
                installationStatus_.write(State::launchFailed, *snapshot, environment_.nowText());
            } catch (const std::exception& failure) {
                environment_.logFailure("manual transaction cannot record \"launch_failed\"", failure.what());
            }
        }
        // The backup goes first and the marker is finished last, so the transaction stays open
        // while its files are being removed. A failed removal is ignored and does not keep the
        // transaction open.
        std::error_code ignored;
        std::filesystem::remove_all(locations_.updateBackupDirectory, ignored);
        installationGate_.finish(*id);
        return std::nullopt;
    }
}

int UpdateManualTransaction::markManualInstallationStarted(std::string_view transactionID) {
    auto marker = steps_.markerForPrivilegedStep(transactionID, "manual");
    if (!marker) return 2;
    // Installation may not be marked as started without a backup inventory for this very
    // transaction.
    if (!operations_.hasBackupInventory(marker->transactionID)) return 2;
    return steps_.recordStepState(State::installing, *marker);
}

int UpdateManualTransaction::completeManualInstallation(std::string_view transactionID) {
    auto record = installationStatus_.read();
    auto marker = steps_.markerForPrivilegedStep(transactionID, "manual");
    if (!marker) return 2;
    // The status record must carry the marker's id: an acknowledgement left by an earlier
    // transaction does not count for this one.
    if (!record || record->transactionID != marker->transactionID || record->state != State::appRelaunchAcknowledged)
        return 2;
    if (!verification_.verifyManualInstalledRelease(*marker)) return 2;
    // The daemon staged no package for a manual installation: completing it removes the backup only.
    return UpdateTransactionSteps::exitStatus(
        steps_.completeTransaction(*marker, UpdateTransactionSteps::Leftovers::leave));
}

std::optional<std::map<std::string, bool>> UpdateManualTransaction::legacyManualComponentState() {
    auto read = UpdateFiles::read(locations_.backupSealURL, kMaxSealBytes);
    if (!read.data) return std::nullopt;
    auto plist = platform::PropertyList::parse(*read.data);
    if (!plist || !plist->is_object()) return std::nullopt;
    auto schema = plist->find("schema_version");
    if (schema == plist->end() || !schema->is_string() || *schema != "quillmar_update_backup.v1") return std::nullopt;
    auto components = plist->find("components");
    if (components == plist->end() || !components->is_object()) return std::nullopt;

    std::map<std::string, bool> state;
    for (const auto& [key, value] : components->items()) {
        // One value that is not a boolean voids the whole seal; no partial state is returned.
        if (!value.is_boolean()) return std::nullopt;
        state[key] = value.get<bool>();
    }
    auto names = operations_.backupComponents();
    std::set<std::string> expected;
    for (const auto& name : names) expected.insert(name.key);
    std::set<std::string> found;
    for (const auto& [key, value] : state) found.insert(key);
    // The sets must be equal, so both a missing and an extra key refuse. With components a, b and
    // c, a seal naming a and b is rejected, and so is one naming a, b, c and d.
    if (found != expected) return std::nullopt;
    // A component marked false needs no copy in the backup folder; only those marked true are
    // looked for.
    for (const auto& name : names)
        if (state[name.key] && !UpdateFiles::exists(locations_.updateBackupDirectory / name.backupName))
            return std::nullopt;
    return state;
}

int UpdateManualTransaction::runManualRollbackTransaction() {
    if (!environment_.runsPrivileged()) return 2;
    {
        std::lock_guard guard(installationGate_.lock());
        // A published marker means that a transaction is open, and its backup belongs to that
        // transaction, so this rollback refuses to touch it.
        if (UpdateFiles::exists(installationGate_.markerURL())) return 2;
    }
    auto components = legacyManualComponentState();
    if (!components) return 2;
    // If restoring fails, the backup stays for another attempt. After success it is removed
    // together with its seal, so a repeated call finds no seal and returns 2.
    if (!operations_.restoreBackup(*components)) return 2;
    std::error_code ignored;
    std::filesystem::remove_all(locations_.updateBackupDirectory, ignored);
    return 0;
}

}  // namespace quillmar::update
