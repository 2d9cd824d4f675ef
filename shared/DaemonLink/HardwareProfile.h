#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::shared {

// What this Mac can do, which decides the controls the app offers.
struct HardwareProfile {
    std::string modelIdentifier = "unknown";  // as sysctl "hw.model" names it
    std::string architecture = "unknown";
    std::int64_t fanCount = 0;  // never negative
    bool hasBattery = false;
    bool supportsClamshell = false;
    bool supportsSMCFanControl = false;
    bool supportsSafeFanControl = false;
    bool supportsBatterySMCControl = false;
    bool desktopClass = false;

    // No usable profile has arrived yet: model and architecture "unknown", no fans, no flags.
    static const HardwareProfile& placeholder();
    bool isPlaceholder() const { return *this == placeholder(); }

    // The daemon's "get_hardware_profile" answer, read strictly: anything but an accepted
    // reply of schema "quillmar_hardware_profile.v2" gives the placeholder, and only a JSON
    // true counts as true.
    static HardwareProfile daemonProfile(const std::optional<nlohmann::json>& reply);

    friend bool operator==(const HardwareProfile&, const HardwareProfile&) = default;
};

}  // namespace quillmar::shared
