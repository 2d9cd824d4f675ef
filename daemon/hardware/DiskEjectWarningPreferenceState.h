#pragma once

#include <nlohmann/json.hpp>

namespace quillmar::hardware {

// Whether the disk-eject warning is suppressed. The store never restarts the disk
// arbitration service, so a change always takes effect only after a restart.
struct DiskEjectWarningPreferenceState {
    bool suppressed = false;
    bool restartRequired = true;

    // {"suppressed", "restart_required"}.
    nlohmann::json toDictionary() const { return {{"suppressed", suppressed}, {"restart_required", restartRequired}}; }

    friend bool operator==(const DiskEjectWarningPreferenceState&, const DiskEjectWarningPreferenceState&) = default;
};

}  // namespace quillmar::hardware
