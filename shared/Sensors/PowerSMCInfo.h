#pragma once

#include <optional>

namespace quillmar::shared {

// Power figures of the last sensor refresh; each absent when that refresh did not have it.
struct PowerSMCInfo {
    std::optional<double> systemPowerWatts;      // "PSTR"
    std::optional<double> cpuPackagePowerWatts;  // "PCPC"
    std::optional<double> adapterCurrent;        // "ACID"

    friend bool operator==(const PowerSMCInfo&, const PowerSMCInfo&) = default;
};

}  // namespace quillmar::shared
