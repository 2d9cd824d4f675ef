#pragma once

#include <functional>

#include "Quillmar/ControlCore/HardwareProfile.h"
#include "Quillmar/ControlCore/PowerSourceInfo.h"

namespace quillmar::dashboard {

// What the first frame of the dashboard shows before any readback: the machine's profile and
// one power reading, worked out once per process.
struct DashboardStartupValues {
    controlcore::HardwareProfile hardwareProfile;
    controlcore::PowerSourceInfo powerInfo;

    // The capability store's profile once the daemon has sent one, else the locally detected
    // one (asked for only then).
    static controlcore::HardwareProfile startupHardwareProfile(
        const controlcore::HardwareProfile& storeProfile,
        const std::function<controlcore::HardwareProfile()>& detectLocally) {
        if (!storeProfile.isPlaceholder() || !detectLocally) return storeProfile;
        return detectLocally();
    }
};

}  // namespace quillmar::dashboard
