#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/core/SysfsAttributes.h"

namespace quillmar::platform {

// The devices of a machine's sysfs that its fans, temperatures, battery and adapter come from,
// found in one pass. Folder names are matched against the kernel's own naming ("hwmon3",
// "thermal_zone0", "applesmc.768") and never taken as they stand; a class entry the kernel
// links is followed only once its name matched (SysfsAttributes).
struct SysfsDevices {
    std::optional<std::filesystem::path> applesmc;    // "devices/platform/applesmc.768"
    std::vector<std::filesystem::path> hwmon;         // "class/hwmon/hwmon3", …
    std::vector<std::filesystem::path> thermalZones;  // "class/thermal/thermal_zone0", …
    std::optional<std::filesystem::path> battery;     // the machine's own battery
    std::vector<std::filesystem::path> adapters;      // "Mains" supplies

    static SysfsDevices find(SysfsAttributes& attributes);
};

}  // namespace quillmar::platform
