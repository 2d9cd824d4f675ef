/*
 * Checks an installed release against its marker and moves the transaction through the states
 * after installation. authorizePostinstallDaemonBootstrap takes a record at "installing" to
 * postinstallBootstrapAuthorized, and markPostinstallVerified accepts only that state, so the two
 * steps cannot be swapped. Both get the marker from markerForPrivilegedStep, which ties the caller
 * to the current transaction. The check before the bootstrap does not ask for a healthy daemon,
 * while verifyInstalledRelease does.
 */
#include <cctype>
#include <map>

#include "daemon/update/UpdateInstaller.h"

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;

// The installed program's "key=value" words; a key said twice is no well-formed answer.
std::optional<std::map<std::string, std::string, std::less<>>> identityFields(std::string_view output) {
    // "protocol=2 version=1.4.0 build=12" gives three fields. A word without "=" is skipped, and
    // "a=b=c" is split at the first "=" into a and "b=c".
    std::map<std::string, std::string, std::less<>> fields;
    std::size_t i = 0;
    // The casts to unsigned char are needed because std::isspace is undefined for negative values,
    // which bytes above 127 have where char is signed.
    while (i < output.size()) {
        while (i < output.size() && std::isspace(static_cast<unsigned char>(output[i]))) ++i;
        const std::size_t start = i;
        while (i < output.size() && !std::isspace(static_cast<unsigned char>(output[i]))) ++i;
        std::string_view word = output.substr(start, i - start);
        const std::size_t equals = word.find('=');
        // White space at the end of the output leaves one last empty word, which is passed over
        // here.
        if (word.empty() || equals == std::string_view::npos) continue;
        if (!fields.emplace(std::string(word.substr(0, equals)), std::string(word.substr(equals + 1))).second)
            return std::nullopt;
    }
    return fields;
}

// An absent key counts as a mismatch. The std::less<> comparator lets find take the string_view
// without building a string.
bool fieldIs(const std::map<std::string, std::string, std::less<>>& fields, std::string_view key,
             std::string_view value) {
    auto it = fields.find(key);
    return it != fields.end() && it->second == value;
}

}  // namespace

// These literals must move together with the version and bundle version of the installed app:
// daemonReleaseIdentityMatches refuses a release that differs from them, and the bootstrap is then
// not authorized.
UpdateInstaller::DaemonReleaseIdentity UpdateInstaller::ownReleaseIdentity() {
    return DaemonReleaseIdentity{2, "0.0.1", "20260923.1"};
}

// Three sources must agree: the given release, this program's own identity and what the installed
// daemon prints. The built-in values are compared first, so a mismatch there is settled without
// starting a process.
bool UpdateInstaller::daemonReleaseIdentityMatches(const AppVersion& release) const {
    const DaemonReleaseIdentity own = ownReleaseIdentity();
    if (release.version != own.version || release.bundleVersion != own.bundleVersion) return false;
    try {
        auto probe = runProgramAt(locations_.canonicalDaemonURL, {"--update-recovery-identity"}, std::nullopt, 10);
        if (probe.exitCode != 0) return false;
        auto fields = identityFields(probe.standardOutput);
        return fields && fieldIs(*fields, "protocol", std::to_string(own.recoveryProtocol)) &&
               fieldIs(*fields, "version", release.version) && fieldIs(*fields, "build", release.bundleVersion);
    } catch (const std::exception&) {
        return false;
    }
}

// Leaves out the receipt, the daemon's health and the app's relaunch, which verifyInstalledRelease
// checks later. Other sources than "app" and "manual" are refused.
bool UpdateInstaller::verifyInstalledPayloadBeforeDaemon(const UpdateInstallationGate::Snapshot& snapshot) {
    if (snapshot.source != "app" && snapshot.source != "manual") return false;
    try {
        const AppVersion installed = trustedInstalledAppVersion();
        if (installed.version != snapshot.expectedVersion || installed.bundleVersion != snapshot.expectedBundleVersion)
            return false;
        if (trustedAppVersion(locations_.recoveryAppURL, kRecoveryAppBundleIdentifier) != installed) return false;
        // The digest and the trust check must stay ahead of daemonReleaseIdentityMatches, because
        // that call runs the file; a daemon other than the one the marker names is therefore not
        // executed.
        if (sha256(locations_.canonicalDaemonURL) != snapshot.expectedDaemonSHA256) return false;
        if (!trustedTool(locations_.canonicalDaemonURL)) return false;
        if (!daemonReleaseIdentityMatches(installed)) return false;
        return recoveryActorIsReady();
    } catch (const std::exception&) {
        return false;
    }
}

// Accepts app transactions only; manual ones go through verifyManualInstalledRelease. The identity
// probe is not repeated here, as it belongs to the check before the bootstrap.
bool UpdateInstaller::verifyInstalledRelease(const UpdateInstallationGate::Snapshot& snapshot) {
    if (snapshot.source != "app") return false;
    try {
        const AppVersion installed = trustedInstalledAppVersion();
        if (installed.version != snapshot.expectedVersion || installed.bundleVersion != snapshot.expectedBundleVersion)
            return false;
        if (trustedAppVersion(locations_.recoveryAppURL, kRecoveryAppBundleIdentifier) != installed) return false;
        if (sha256(locations_.canonicalDaemonURL) != snapshot.expectedDaemonSHA256) return false;
        if (!trustedTool(locations_.canonicalDaemonURL)) return false;
        if (receiptVersion() != installed.version + "." + installed.bundleVersion) return false;
        if (!recoveryActorIsReady()) return false;
        // The wait comes after the comparisons, so a wrong release is refused without waiting for
        // its daemon.
        if (!waitForDaemonHealth(45)) return false;
        return transactionOperations().appRelaunchReadbackIsSatisfied();
    } catch (const std::exception&) {
        return false;
    }
}

// Gives the marker only to the privileged user, and only when the text parses as an id equal to
// the marker's. A nullopt source accepts any source. The user is checked first, so other callers
// do not get as far as reading the marker.
std::optional<UpdateInstallationGate::Snapshot> UpdateInstaller::markerForPrivilegedStep(
    std::string_view transactionID, std::optional<std::string_view> source) {
    if (!environment_.effectiveUID || environment_.effectiveUID() != environment_.privilegedUID) return std::nullopt;
    auto id = shared::Uuid::parse(transactionID);
    if (!id) return std::nullopt;
    auto marker = installationGate_.readMarker();
    if (!marker || marker->transactionID != *id || (source && marker->source != *source)) return std::nullopt;
    return marker;
}

// Turns a throwing status write into the exit code 2 that the step methods pass on.
int UpdateInstaller::recordStepState(State state, const UpdateInstallationGate::Snapshot& marker) {
    try {
        installationStatus_.write(state, marker, nowText());
    } catch (const std::exception&) {
        return 2;
    }
    return 0;
}

int UpdateInstaller::authorizePostinstallDaemonBootstrap(std::string_view transactionID) {
    auto marker = markerForPrivilegedStep(transactionID, std::nullopt);
    if (!marker) return 2;
    auto record = installationStatus_.read();
    // A second call for the same transaction is refused, since the first has already moved the
    // record on from "installing".
    if (!record || record->transactionID != marker->transactionID || record->state != State::installing) return 2;
    // The inventory must be this transaction's own, so that there is still something to restore if
    // a later stage fails.
    if (!transactionOperations().hasBackupInventory(marker->transactionID)) return 2;
    if (!verifyInstalledPayloadBeforeDaemon(*marker)) return 2;
    return recordStepState(State::postinstallBootstrapAuthorized, *marker);
}

int UpdateInstaller::markPostinstallVerified(std::string_view transactionID) {
    auto record = installationStatus_.read();
    auto marker = markerForPrivilegedStep(transactionID, std::nullopt);
    if (!marker) return 2;
    if (!record || record->transactionID != marker->transactionID ||
        record->state != State::postinstallBootstrapAuthorized)
        return 2;
    if (!transactionOperations().hasBackupInventory(marker->transactionID)) return 2;
    // From this record's time recovery allows 300 seconds for the app's relaunch to be
    // acknowledged, and then rolls back.
    return recordStepState(State::postinstallVerified, *marker);
}

}  // namespace quillmar::update
