#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "daemon/update/AppVersion.h"
#include "daemon/update/PackageMetadata.h"
#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdatePackageValidation.h"
#include "daemon/update/UpdateReleaseIdentity.h"
#include "daemon/update/UpdateToolRunner.h"
#include "daemon/update/ValidatedArtifact.h"
#include "shared/Trust/SignedCode.h"
#include "shared/Update/ReleasePackageCheck.h"

namespace quillmar::update {

// The checks a package passes before anything of it is installed as root: where it lies, its
// digest, Gatekeeper's and the package signature's verdicts and what the package holds. Every
// check runs on a private copy made from one descriptor, so a path a user controls cannot be
// changed under them. A failed check throws UpdateInstallerError (or UpdateFileError).
class UpdatePackageValidator {
public:
    static constexpr std::uint64_t kMaximumPackageBytes = 524'288'000;

    UpdatePackageValidator(const UpdateEnvironment& environment, const UpdateLocations& locations,
                           const shared::SignedCode& signedCode, const UpdateToolRunner& tools,
                           const UpdateReleaseIdentity& identity);

    // The package's resolved path, when it is a regular ".pkg" in an allowed folder.
    std::filesystem::path normalizedPackagePath(std::string_view path) const;
    PackageMetadata packageMetadata(const std::filesystem::path& packagePath) const;
    ValidatedArtifact validatePackageArtifact(std::string_view path, std::string_view expectedSHA256,
                                              std::string_view expectedVersion,
                                              std::string_view expectedBundleVersion) const;
    // The same, and the package must be newer than the trusted installed app.
    UpdatePackageValidation validatePackage(std::string_view path, std::string_view expectedSHA256,
                                            std::string_view expectedVersion,
                                            std::string_view expectedBundleVersion) const;
    // Throws `downgradeRejected` unless the candidate is newer than the trusted installed app.
    void requireNewerThanInstalled(const AppVersion& candidate) const;
    // A copy (mode 0600, with its signature) in the root staging folder, which only the
    // daemon can write.
    std::filesystem::path stageRootOwnedCopy(std::string_view path) const;

private:
    shared::ReleasePackageCheck check() const;
    std::filesystem::path temporaryFolder(std::string_view prefix) const;

    const UpdateEnvironment& environment_;
    const UpdateLocations& locations_;
    const shared::SignedCode& signedCode_;
    const UpdateToolRunner& tools_;
    const UpdateReleaseIdentity& identity_;
};

}  // namespace quillmar::update
