#pragma once

#include <optional>
#include <string_view>

#include "daemon/update/UpdateDaemonHealth.h"
#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstallationStatusStore.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdateReleaseIdentity.h"
#include "daemon/update/UpdateToolRunner.h"
#include "shared/Update/ProtectedReleaseFloor.h"

namespace quillmar::update {

// The protected release floor ("UpdateSecurity/high-water.plist"): the newest release ever
// verified here, below which no installation may go, and the quarantine of a release found
// below it.
class UpdateReleaseFloor {
public:
    UpdateReleaseFloor(const UpdateEnvironment& environment, const UpdateLocations& locations,
                       const UpdateToolRunner& tools, const UpdateReleaseIdentity& identity,
                       const UpdateDaemonHealth& health, UpdateInstallationStatusStore& installationStatus);

    // Whether a release may stand at or above the floor: the same release or a newer one.
    static bool releaseSatisfiesFloor(std::string_view version, std::string_view bundleVersion,
                                      std::string_view floorVersion, std::string_view floorBundleVersion);

    // The floor, when its file is root-only and well formed.
    std::optional<shared::ProtectedReleaseFloor> loadProtectedReleaseFloor() const;
    // No floor file, or a trusted installed app at or above a readable floor.
    bool protectedReleaseFloorIsSatisfied() const;
    // Raises the floor to the trusted installed app; false when that would lower it or fails.
    bool advanceProtectedReleaseFloor() const;
    // Throws UpdateFileError when the floor cannot be written durably.
    void persistProtectedReleaseFloor(const shared::ProtectedReleaseFloor& floor) const;
    // Takes a release found below the floor out of service and records that it needs manual recovery.
    void quarantineDowngradedRelease();

private:
    const UpdateEnvironment& environment_;
    const UpdateLocations& locations_;
    const UpdateToolRunner& tools_;
    const UpdateReleaseIdentity& identity_;
    const UpdateDaemonHealth& health_;
    UpdateInstallationStatusStore& installationStatus_;
};

}  // namespace quillmar::update
