/*
 * Carries a manually started package installation from its marker to its completion, and restores
 * a sealed backup when no marker exists. beginManualInstallationTransaction publishes the marker
 * with source "manual", takes the backup and moves the record from "preparing" to "installing";
 * the later steps name that transaction by its id and refuse any other. Completion needs a record
 * at appRelaunchAcknowledged, and then verifies the release, raises the release floor, records the
 * end, deletes the backup and finishes the marker, in that order. The int results are 0 for done,
 * 2 for refused or failed, and 1 for a completion that ended in a verified rollback.
 */
#include <algorithm>
#include <set>

#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateInstaller.h"
#include "platform/plist/PropertyList.h"

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;

constexpr std::size_t kMaxSealBytes = 1024 * 1024;

// `minimumPieces` or more "."-separated runs of decimal digits.
bool isDottedNumber(std::string_view text, std::size_t minimumPieces) {
    // With minimumPieces 2, "1.4" and "1.4.0" pass, "14" has one piece and fails, and "1..4" or an
    // empty text fails on an empty piece.
    std::size_t pieces = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('.', start);
        std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        ++pieces;
        if (end == std::string_view::npos) return pieces >= minimumPieces;
        // After a trailing dot, start equals text.size(); substr accepts that and yields an empty
        // piece, so "1." is refused instead of throwing.
        start = end + 1;
    }
}

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Uppercase is refused because verification
// later compares the digest as plain text.
bool isLowercaseDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// An id comes back only when the marker, the backup and both status writes have succeeded. A wrong
// user or a malformed argument is turned away before anything is written.
std::optional<shared::Uuid> UpdateInstaller::beginManualInstallationTransaction(std::string_view expectedVersion,
                                                                                std::string_view expectedBundleVersion,
                                                                                std::string_view expectedDaemonSHA256,
                                                                                std::FILE* errorOutput) {
    // A missing effectiveUID function counts as not privileged.
    if (!environment_.effectiveUID || environment_.effectiveUID() != environment_.privilegedUID) return std::nullopt;
    if (!isDottedNumber(expectedVersion, 2) || !isDottedNumber(expectedBundleVersion, 1) ||
        !isLowercaseDigest(expectedDaemonSHA256))
        return std::nullopt;
    const std::string started = nowText();

    UpdateInstallationGate::Snapshot values;
    // Nothing is staged for this kind of installation, so the field holds a fixed word instead of
    // a path to a copy.
    values.stagedPackagePath = "manual-package";
    values.expectedVersion = std::string(expectedVersion);
    values.expectedBundleVersion = std::string(expectedBundleVersion);
    values.expectedDaemonSHA256 = std::string(expectedDaemonSHA256);
    values.source = "manual";
    values.startedAtUTC = started;
    std::optional<shared::Uuid> id;
    {
        std::lock_guard guard(installationGate_.lock());
        try {
            id = installationGate_.publishMarkerLocked(values);
        } catch (const std::exception&) {
            id.reset();
        }
    }
    if (!id) return std::nullopt;
    auto snapshot = installationGate_.readMarker();
    if (!snapshot) return std::nullopt;

    try {
        installationStatus_.write(State::preparing, *snapshot, started);
        // "installing" is recorded only once the backup is complete. From then on recovery leaves
        // a manual transaction alone until it is 900 seconds old.
        transactionOperations().prepareUpdateBackup(*id, true);
        installationStatus_.write(State::installing, *snapshot, nowText());
        return id;
    } catch (const std::exception& error) {
        if (errorOutput) {
            std::fprintf(errorOutput, "Quillmar manual update transaction preparation failed: %s\n", error.what());
            std::fflush(errorOutput);
        }
        // The backup is removed while the marker is still held, because the next transaction would
        // use the same folder.
        std::error_code ignored;
        std::filesystem::remove_all(locations_.updateBackupDirectory, ignored);
        installationGate_.finish(*id);
        return std::nullopt;
    }
}

// Writes "installing" again with the current time, but only for a manual marker with this id whose
// backup inventory exists, so the installation does not go ahead with nothing to roll back to.
int UpdateInstaller::markManualInstallationStarted(std::string_view transactionID) {
    auto marker = markerForPrivilegedStep(transactionID, "manual");
    if (!marker) return 2;
    if (!transactionOperations().hasBackupInventory(marker->transactionID)) return 2;
    return recordStepState(State::installing, *marker);
}

int UpdateInstaller::completeManualInstallation(std::string_view transactionID) {
    auto record = installationStatus_.read();
    auto marker = markerForPrivilegedStep(transactionID, "manual");
    if (!marker) return 2;
    // The record must carry the marker's id; otherwise an acknowledgement left by another
    // transaction could complete this one.
    if (!record || record->transactionID != marker->transactionID || record->state != State::appRelaunchAcknowledged)
        return 2;
    if (!verifyManualInstalledRelease(*marker)) return 2;
    // A release below the protected floor is rolled back even though it verified: 1 means the
    // earlier release is back and verified, 2 that the rollback failed too.
    if (!protectedReleaseFloorIsSatisfied()) return transactionOperations().performRollbackAndVerify(*marker) ? 1 : 2;
    if (!advanceProtectedReleaseFloor()) return 2;
    try {
        // Recorded before the backup goes: if the process stops between the two, recovery finds
        // "completed" and only has to repeat the cleanup.
        installationStatus_.write(State::completed, *marker, nowText());
        transactionOperations().removeBackupDurably();
    } catch (const std::exception&) {
        return 2;
    }
    // The marker goes last, so a failure in an earlier step leaves it in place for recovery to act
    // on.
    return installationGate_.finish(marker->transactionID) ? 0 : 2;
}

// Identity, digest and receipt are compared first, and the wait for a healthy daemon starts only
// when they all match. Any exception counts as not verified. Unlike verifyInstalledRelease, this
// also runs the installed daemon's identity probe.
bool UpdateInstaller::verifyManualInstalledRelease(const UpdateInstallationGate::Snapshot& snapshot) {
    try {
        const AppVersion installed = trustedInstalledAppVersion();
        if (installed.version != snapshot.expectedVersion || installed.bundleVersion != snapshot.expectedBundleVersion)
            return false;
        if (trustedAppVersion(locations_.recoveryAppURL, kRecoveryAppBundleIdentifier) != installed) return false;
        if (sha256(locations_.canonicalDaemonURL) != snapshot.expectedDaemonSHA256) return false;
        if (!trustedTool(locations_.canonicalDaemonURL)) return false;
        if (!daemonReleaseIdentityMatches(installed)) return false;
        if (receiptVersion() != installed.version + "." + installed.bundleVersion) return false;
        if (!recoveryActorIsReady()) return false;
        if (!waitForDaemonHealth(45)) return false;
        return transactionOperations().appRelaunchReadbackIsSatisfied();
    } catch (const std::exception&) {
        return false;
    }
}

// Turns the backup's seal into one flag per component. A seal that cannot be read or parsed,
// another schema, or a value that is not boolean gives nullopt, so the caller restores nothing
// from a doubtful backup.
std::optional<std::map<std::string, bool>> UpdateInstaller::legacyManualComponentState() {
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
        if (!value.is_boolean()) return std::nullopt;
        state[key] = value.get<bool>();
    }
    auto names = transactionOperations().backupComponents();
    std::set<std::string> expected;
    for (const auto& name : names) expected.insert(name.key);
    std::set<std::string> found;
    for (const auto& [key, value] : state) found.insert(key);
    // The keys must match in both directions: if a and b are expected, {a} and {a, b, c} are both
    // refused. This also means that state[name.key] below finds an existing entry and does not
    // insert a false one.
    if (found != expected) return std::nullopt;
    // A true flag promises a saved item, which must exist in the backup folder; a false flag needs
    // none.
    for (const auto& name : names)
        if (state[name.key] && !UpdateFiles::exists(locations_.updateBackupDirectory / name.backupName))
            return std::nullopt;
    return state;
}

int UpdateInstaller::runManualRollbackTransaction() {
    if (!environment_.effectiveUID || environment_.effectiveUID() != environment_.privilegedUID) return 2;
    {
        std::lock_guard guard(installationGate_.lock());
        // Only the marker's existence is tested, so an unreadable one also stops the rollback: the
        // backup then belongs to a transaction and is left to recovery.
        if (UpdateFiles::exists(installationGate_.markerURL())) return 2;
    }
    auto components = legacyManualComponentState();
    if (!components) return 2;
    if (!transactionOperations().restoreBackup(*components)) return 2;
    // Reached only after a successful restore; a failed one keeps the backup so that it can be
    // tried again.
    std::error_code ignored;
    std::filesystem::remove_all(locations_.updateBackupDirectory, ignored);
    return 0;
}

}  // namespace quillmar::update
