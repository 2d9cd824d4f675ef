#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "recovery/Core/RecoveryProcessRunner.h"
#include "recovery/Core/RecoveryReleaseManifest.h"
#include "shared/Trust/SignedCode.h"

namespace quillmar::recovery {

// The checks the recovery app makes on its own, without administrator rights, before it hands a
// package on: the package is the publisher's release the manifest describes (Gatekeeper's
// verdict and the installer signature, from the system tools), and the app and the daemon
// inside it are the publisher's, signed with the hardened runtime (from their detached
// signatures). Every step must pass before the next runs.
class RecoveryPackageTrust {
public:
    static constexpr const char* kInspectFolderPrefix = "quillmar-recovery-inspect-";
    static constexpr std::size_t kHashingChunkBytes = 1'048'576;

    RecoveryPackageTrust(const RecoveryProcessRunner& processes, const shared::SignedCode& signedCode,
                         std::filesystem::path temporaryFolder);

    // Lower-case hex SHA-256 of the file's bytes, read in chunks. Throws std::system_error when
    // the file cannot be opened or read.
    static std::string sha256(const std::filesystem::path& file);

    bool trustedApplication(const std::filesystem::path& app, std::string_view identifier) const;
    bool trustedDaemon(const std::filesystem::path& program) const;
    // No folder or file of the check outlives the call, whatever the answer.
    bool locallyTrustedPackage(const std::filesystem::path& package, const RecoveryReleaseManifest& manifest) const;

private:
    bool packageContentsMatch(const std::filesystem::path& package, const std::filesystem::path& inspect,
                              const RecoveryReleaseManifest& manifest) const;

    const RecoveryProcessRunner& processes_;
    const shared::SignedCode& signedCode_;
    std::filesystem::path temporaryFolder_;
};

}  // namespace quillmar::recovery
