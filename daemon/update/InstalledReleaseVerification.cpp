/*
 * Decides whether the installed release matches a transaction's snapshot. The public methods
 * choose which optional checks apply, two of them after filtering by the snapshot's source, and
 * then share verify(). That method runs its checks in a fixed order and stops at the first that
 * fails, with the wait for the running daemon and the relaunch check last. An exception thrown by
 * a check inside verify() becomes false.
 */
#include "daemon/update/InstalledReleaseVerification.h"

#include <exception>

#include "daemon/update/UpdateIdentifiers.h"

namespace quillmar::update {

InstalledReleaseVerification::InstalledReleaseVerification(const UpdateLocations& locations,
                                                           const UpdateReleaseIdentity& identity,
                                                           const UpdateProcessProbes& probes,
                                                           const UpdateDaemonHealth& health,
                                                           UpdateTransactionOperations& operations)
    : locations_(locations), identity_(identity), probes_(probes), health_(health), operations_(operations) {}

bool InstalledReleaseVerification::verifyInstalledPayloadBeforeDaemon(const Snapshot& snapshot) {
    if (snapshot.source != "app" && snapshot.source != "manual") return false;
    return verify(snapshot, {.daemonIdentity = true});
}

bool InstalledReleaseVerification::verifyInstalledRelease(const Snapshot& snapshot) {
    if (snapshot.source != "app") return false;
    return verify(snapshot, {.receipt = true, .runningDaemon = true});
}

// Accepts a snapshot of whatever source and asks for all three optional checks;
// verifyInstalledRelease leaves out the daemon's identity report.
bool InstalledReleaseVerification::verifyManualInstalledRelease(const Snapshot& snapshot) {
    return verify(snapshot, {.daemonIdentity = true, .receipt = true, .runningDaemon = true});
}

bool InstalledReleaseVerification::verify(const Snapshot& snapshot, Checks checks) {
    try {
        const AppVersion installed = identity_.trustedInstalledAppVersion();
        if (installed.version != snapshot.expectedVersion || installed.bundleVersion != snapshot.expectedBundleVersion)
            return false;
        // By now the installed version equals the expected one, so comparing the recovery app with
        // it also ties that app to the snapshot.
        if (identity_.trustedAppVersion(locations_.recoveryAppURL, UpdateIdentifiers::kRecoveryAppBundleIdentifier) !=
            installed)
            return false;
        if (UpdateReleaseIdentity::sha256(locations_.canonicalDaemonURL) != snapshot.expectedDaemonSHA256) return false;
        if (!identity_.trustedTool(locations_.canonicalDaemonURL)) return false;
        if (checks.daemonIdentity && !identity_.daemonReleaseIdentityMatches(installed)) return false;
        // The receipt carries version and build joined by a dot: version 1.4.2 with build 310 must
        // read 1.4.2.310.
        if (checks.receipt && identity_.receiptVersion() != installed.version + "." + installed.bundleVersion)
            return false;
        if (!probes_.recoveryActorIsReady()) return false;
        if (!checks.runningDaemon) return true;
        if (!health_.waitForDaemonHealth(45)) return false;
        return operations_.appRelaunchReadbackIsSatisfied();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quillmar::update
