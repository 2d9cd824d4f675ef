#pragma once

#include "platform/tools/BatteryControl.h"

namespace quillmar::platform {

// One pass of the `battery` tool's background loop. Maintaining: charging is allowed below
// the limit and stopped at or above it, with the adapter powering the machine; a machine that
// keeps a charge threshold of its own is given the limit and charges up to it by itself. Discharging
// (the safety drain): charging stopped and the machine run from its battery although the
// adapter is connected, until the loop is stopped.
class BatteryMaintainer {
public:
    enum class Mode { maintain, discharge };

    BatteryMaintainer(BatteryControl& control, Mode mode, int limit) : control_(control), mode_(mode), limit_(limit) {}

    // False when the level could not be read or a switch could not be set; the next pass
    // tries again.
    bool step();

private:
    BatteryControl& control_;
    Mode mode_;
    int limit_;
};

}  // namespace quillmar::platform
