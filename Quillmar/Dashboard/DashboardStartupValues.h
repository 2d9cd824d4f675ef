#pragma once

#include <functional>

#include "Quillmar/ControlCore/PowerSourceInfo.h"
#include "shared/DaemonLink/HardwareProfile.h"

namespace quillmar::dashboard {

// What the first frame of the dashboard shows before any readback: the machine's profile and
// one power reading, worked out once per process.
struct DashboardStartupValues {
    shared::HardwareProfile hardwareProfile;
    controlcore::PowerSourceInfo powerInfo;

    // The capability store's profile once the daemon has sent one, else the locally detected
    // one (asked for only then).
    static shared::HardwareProfile startupHardwareProfile(
        const shared::HardwareProfile& storeProfile, const std::function<shared::HardwareProfile()>& detectLocally) {
        if (!storeProfile.isPlaceholder() || !detectLocally) return storeProfile;
        return detectLocally();
    }
};

}  // namespace quillmar::dashboard
