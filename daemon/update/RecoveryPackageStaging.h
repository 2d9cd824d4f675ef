#pragma once

#include <filesystem>
#include <string_view>

#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdatePackageValidation.h"
#include "daemon/update/UpdatePackageValidator.h"
#include "daemon/update/UpdateReleaseFloor.h"
#include "daemon/update/UpdateReleaseIdentity.h"

namespace quillmar::update {

// Packages the recovery app installs from ("RecoveryPackages"): they pass the package checks
// and may not go below the protected release floor (or, without a floor, the trusted
// installed app). Refusals throw UpdateInstallerError.
class RecoveryPackageStaging {
public:
    RecoveryPackageStaging(const UpdateEnvironment& environment, const UpdateLocations& locations,
                           const UpdatePackageValidator& packages, const UpdateReleaseIdentity& identity,
                           const UpdateReleaseFloor& releaseFloor);

    UpdatePackageValidation validateRecoveryPackage(std::string_view path, std::string_view expectedSHA256,
                                                    std::string_view expectedVersion,
                                                    std::string_view expectedBundleVersion) const;
    // Verifies the package, copies it root-owned into the recovery packages folder, verifies
    // the copy again and returns its path; nothing is left behind when a step fails.
    std::filesystem::path stageVerifiedRecoveryPackage(std::string_view path, std::string_view expectedSHA256,
                                                       std::string_view expectedVersion,
                                                       std::string_view expectedBundleVersion) const;

private:
    const UpdateEnvironment& environment_;
    const UpdateLocations& locations_;
    const UpdatePackageValidator& packages_;
    const UpdateReleaseIdentity& identity_;
    const UpdateReleaseFloor& releaseFloor_;
};

}  // namespace quillmar::update
