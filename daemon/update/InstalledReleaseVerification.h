#pragma once

#include "daemon/update/UpdateDaemonHealth.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdateProcessProbes.h"
#include "daemon/update/UpdateReleaseIdentity.h"
#include "daemon/update/UpdateTransactionOperations.h"

namespace quillmar::update {

// Whether the release on disk is the one a transaction expects: the trusted app and recovery
// app of its version and build, the daemon program of its digest, and, as the installation
// advances, the daemon's own account of itself, the receipt, the running daemon's health and
// the relaunched app. Every check that cannot be made counts as failed.
class InstalledReleaseVerification {
public:
    using Snapshot = UpdateInstallationGate::Snapshot;

    InstalledReleaseVerification(const UpdateLocations& locations, const UpdateReleaseIdentity& identity,
                                 const UpdateProcessProbes& probes, const UpdateDaemonHealth& health,
                                 UpdateTransactionOperations& operations);

    // Before the new daemon is started by the package's scripts (an app or a manual transaction).
    bool verifyInstalledPayloadBeforeDaemon(const Snapshot& snapshot);
    // After the app's relaunch, for a transaction the app started.
    bool verifyInstalledRelease(const Snapshot& snapshot);
    // After the app's relaunch, for a manual transaction.
    bool verifyManualInstalledRelease(const Snapshot& snapshot);

private:
    // The checks asked beyond the apps, the daemon program's digest and signature, and the
    // recovery actor's readiness.
    struct Checks {
        bool daemonIdentity = false;  // the installed daemon program reports this release
        bool receipt = false;         // the package receipt names this release
        bool runningDaemon = false;   // the daemon runs healthy and the app was relaunched
    };
    bool verify(const Snapshot& snapshot, Checks checks);

    const UpdateLocations& locations_;
    const UpdateReleaseIdentity& identity_;
    const UpdateProcessProbes& probes_;
    const UpdateDaemonHealth& health_;
    UpdateTransactionOperations& operations_;
};

}  // namespace quillmar::update
