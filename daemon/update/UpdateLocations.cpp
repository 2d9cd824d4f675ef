/*
 * Maps the fixed absolute paths through the host root once, at construction, so that the
 * installer's other classes share one set of locations and a private root moves them together. It
 * also builds the list of text prefixes that the package validator tests package paths against.
 */
#include "daemon/update/UpdateLocations.h"

namespace quillmar::update {
namespace {

// The closing slash makes a prefix match whole folder names: "/tmp/" accepts "/tmp/a.pkg" but not
// "/tmpx/a.pkg", which a bare "/tmp" would let through.
std::string asPrefix(const std::filesystem::path& folder) {
    std::string text = folder.string();
    if (!text.ends_with('/')) text += '/';
    return text;
}

}  // namespace

UpdateLocations::UpdateLocations(const platform::HostRoot& root)
    : installedAppURL(root.resolve(kInstalledApp)),
      rootStagingDirectory(root.resolve(kRootStagingDirectory)),
      recoveryPackageDirectory(root.resolve(kRecoveryPackageDirectory)),
      updateBackupDirectory(root.resolve(kUpdateBackupDirectory)),
      updateTransactionMarker(root.resolve(kUpdateTransactionMarker)),
      updateStatusURL(root.resolve(kUpdateStatus)),
      recoveryActorURL(root.resolve(kRecoveryActor)),
      recoveryActorPlistURL(root.resolve(kRecoveryActorPlist)),
      protectedReleaseFloorURL(root.resolve(kProtectedReleaseFloor)),
      recoveryAppURL(root.resolve(kRecoveryApp)),
      canonicalDaemonURL(root.resolve(kCanonicalDaemon)),
      canonicalDaemonSocketURL(root.resolve(kCanonicalDaemonSocket)),
      backupSealURL(root.resolve(kUpdateBackupDirectory) / kBackupSealName),
      daemonLaunchDaemonPlistURL(root.resolve(kDaemonLaunchDaemonPlist)),
      updateLogDirectory(root.resolve(kUpdateLogDirectory)) {
    const bool systemRoot = root.root() == "/";
    // Entries need not be free of links: the validator tries each one as written, then in its
    // canonical form.
    allowedPackagePrefixes = {
        systemRoot ? std::string("/home/") : asPrefix(root.resolve("/Users")),
        asPrefix(root.resolve("/private/var/folders")),
        asPrefix(root.resolve("/var/folders")),
        asPrefix(rootStagingDirectory),
        asPrefix(recoveryPackageDirectory),
        asPrefix(root.resolve("/tmp")),
    };
}

}  // namespace quillmar::update
