#pragma once

#include <cstdint>

namespace quillmar::hardware {

// The two battery switches the charge limiter sets and reads back. The default is the
// system's own state ("vanilla"): charging allowed, the adapter powering the Mac.
struct ChargeSwitches {
    bool chargingEnabled = true;
    bool adapterDischarge = false;

    // The charge indicator that goes with them: 1 "off" while the adapter is bypassed,
    // 3 "green" while charging is held, 4 "orange" while the battery charges.
    std::uint8_t indicatorCode() const {
        if (adapterDischarge) return 1;
        return chargingEnabled ? 4 : 3;
    }

    friend bool operator==(const ChargeSwitches&, const ChargeSwitches&) = default;
};

}  // namespace quillmar::hardware
