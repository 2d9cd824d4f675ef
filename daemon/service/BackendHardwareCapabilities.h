#pragma once

#include <nlohmann/json.hpp>

namespace quillmar::service {

// The hardware controls this Mac allows, as the hardware profile reports them. A flag the
// profile does not state as a Boolean counts as missing, so an unreadable profile refuses
// control rather than granting it.
struct BackendHardwareCapabilities {
    bool supportsSMCFanControl = false;
    bool supportsBatterySMCControl = false;
    bool supportsClamshell = false;
    // The machine answered when the profile was last read. A profile that does not say so
    // (one from before it was kept) counts as reachable.
    bool hardwareReachable = true;

    // What is known before any profile has been read: nothing, and nothing reached yet.
    static BackendHardwareCapabilities unknown() { return {.hardwareReachable = false}; }

    static BackendHardwareCapabilities fromProfile(const nlohmann::json& profile);

    bool operator==(const BackendHardwareCapabilities&) const = default;
};

}  // namespace quillmar::service
