#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/HostRoot.h"
#include "shared/DaemonLink/DaemonSocketExchange.h"
#include "shared/Update/ProtectedReleaseFloor.h"

namespace quillmar::update {

// The installer's fixed locations, resolved once through the host root. None is created here.
struct UpdateLocations {
    static constexpr const char* kInstalledApp = "/Applications/Quillmar.app";
    static constexpr const char* kRootStagingDirectory = "/Library/Application Support/Quillmar/Updates";
    static constexpr const char* kRecoveryPackageDirectory = "/Library/Application Support/Quillmar/RecoveryPackages";
    static constexpr const char* kUpdateBackupDirectory = "/Library/Application Support/Quillmar/UpdateBackup";
    static constexpr const char* kUpdateTransactionMarker =
        "/Library/Application Support/Quillmar/UpdateTransaction/active.json";
    static constexpr const char* kUpdateStatus = "/Library/Application Support/Quillmar/UpdateStatus/status.json";
    static constexpr const char* kRecoveryActor = "/Library/PrivilegedHelperTools/com.quillmar.update-recovery";
    static constexpr const char* kRecoveryActorPlist = "/Library/LaunchDaemons/com.quillmar.update-recovery.plist";
    static constexpr const char* kProtectedReleaseFloor = shared::ProtectedReleaseFloor::kMacPath;
    static constexpr const char* kRecoveryApp = "/Applications/Quillmar-Recovery.app";
    static constexpr const char* kCanonicalDaemon = "/usr/local/quillmar/quillmar-node";
    static constexpr const char* kCanonicalDaemonSocket = shared::DaemonSocketExchange::kMacPath;
    static constexpr const char* kDaemonLaunchDaemonPlist = "/Library/LaunchDaemons/com.quillmar.node.plist";
    static constexpr const char* kBackupSealName = ".prepared-by-daemon";
    static constexpr const char* kUpdateLogDirectory = "/Library/Logs/Quillmar";

    explicit UpdateLocations(const platform::HostRoot& root);

    std::filesystem::path installedAppURL;
    std::filesystem::path rootStagingDirectory;
    std::filesystem::path recoveryPackageDirectory;
    std::filesystem::path updateBackupDirectory;
    std::filesystem::path updateTransactionMarker;
    std::filesystem::path updateStatusURL;
    std::filesystem::path recoveryActorURL;
    std::filesystem::path recoveryActorPlistURL;
    std::filesystem::path protectedReleaseFloorURL;
    std::filesystem::path recoveryAppURL;
    std::filesystem::path canonicalDaemonURL;
    std::filesystem::path canonicalDaemonSocketURL;
    std::filesystem::path backupSealURL;
    std::filesystem::path daemonLaunchDaemonPlistURL;
    std::filesystem::path updateLogDirectory;

    // Where a package may lie, each ending in "/", in the order: users' homes, the two
    // per-user temporary roots, the root staging folder, the recovery packages, "/tmp/".
    // The users' homes are "/Users/" below a private root and "/home/" at "/" (Linux's).
    std::vector<std::string> allowedPackagePrefixes;
};

}  // namespace quillmar::update
