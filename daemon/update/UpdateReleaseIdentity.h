#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/update/AppInfo.h"
#include "daemon/update/AppVersion.h"
#include "daemon/update/DaemonReleaseIdentity.h"
#include "daemon/update/PriorRelease.h"
#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdateToolRunner.h"
#include "shared/Trust/SignedCode.h"
#include "shared/Update/AppBundleInfo.h"

namespace quillmar::update {

// Who an installed release is, asked only of code whose signature names the product: the
// apps' versions, the daemon program's own account of its release, the package receipt. A
// signature or identity that does not hold throws UpdateInstallerError; a file that cannot be
// read throws UpdateFileError.
class UpdateReleaseIdentity {
public:
    UpdateReleaseIdentity(const UpdateEnvironment& environment, const UpdateLocations& locations,
                          const shared::SignedCode& signedCode, const UpdateToolRunner& tools);

    // The Info.plist's identifier, version and build; no signature is checked.
    static AppInfo appInfo(const std::filesystem::path& app);
    // Throws what an Info.plist that could not be read as `failure` means to the installer.
    [[noreturn]] static void throwAppInfoFailure(shared::AppBundleInfo::Failure failure, int errorNumber,
                                                 const std::string& infoPlist);
    // The same without the identifier; a version or build that is empty throws.
    static AppVersion appVersion(const std::filesystem::path& app);
    // The lower-case hex SHA-256 of a file's bytes.
    static std::string sha256(const std::filesystem::path& file);

    // A root-owned, not group- or other-writable, signed copy of the daemon program.
    bool trustedTool(const std::filesystem::path& file) const;

    AppVersion trustedInstalledAppVersion() const;
    AppVersion trustedAppVersion(const std::filesystem::path& app, std::string_view bundleIdentifier) const;

    // The identity probe's answer read as the installer reads it; absent when not well formed.
    static std::optional<DaemonReleaseIdentity> parseReleaseIdentity(std::string_view output);
    std::optional<DaemonReleaseIdentity> trustedDaemonReleaseIdentity(const std::filesystem::path& program) const;
    // The release a root-only recovery app and a daemon program of the same release make up.
    std::optional<PriorRelease> trustedRemainingRelease(const std::filesystem::path& recoveryApp,
                                                        const std::filesystem::path& daemonProgram) const;
    // The installer package's receipt version ("version.build"), as pkgutil reports it.
    std::optional<std::string> receiptVersion() const;

    // This program's own release, fixed when it is built ("--update-recovery-identity").
    static DaemonReleaseIdentity ownReleaseIdentity();
    // The installed daemon program is this program's release and says so itself.
    bool daemonReleaseIdentityMatches(const AppVersion& release) const;

private:
    AppVersion trustedBundleVersion(const std::filesystem::path& app, std::string_view bundleIdentifier,
                                    std::string_view identityFailure) const;

    const UpdateEnvironment& environment_;
    const UpdateLocations& locations_;
    const shared::SignedCode& signedCode_;
    const UpdateToolRunner& tools_;
};

}  // namespace quillmar::update
