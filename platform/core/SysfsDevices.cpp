#include "platform/core/SysfsDevices.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

// "hwmon3", "thermal_zone0": the prefix, then digits only.
bool numberedName(const std::string& name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// A power supply's name as drivers give them ("BAT0", "AC", "macsmc-battery", "ADP1"):
// letters, digits, '-', '_' and '.', never a name the kernel would not make.
bool supplyName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

std::vector<fs::path> numbered(SysfsAttributes& attributes, const fs::path& folder, std::string_view prefix) {
    std::vector<fs::path> found;
    for (const auto& name : attributes.list(folder)) {
        if (numberedName(name, prefix)) found.push_back(folder / name);
    }
    return found;
}

}  // namespace

SysfsDevices SysfsDevices::find(SysfsAttributes& attributes) {
    SysfsDevices devices;
    if (auto smc = numbered(attributes, "devices/platform", "applesmc."); !smc.empty()) devices.applesmc = smc.front();
    devices.hwmon = numbered(attributes, "class/hwmon", "hwmon");
    devices.thermalZones = numbered(attributes, "class/thermal", "thermal_zone");
    const fs::path supplies = "class/power_supply";
    for (const auto& name : attributes.list(supplies)) {
        if (!supplyName(name)) continue;
        const fs::path folder = supplies / name;
        const auto type = attributes.read(folder, "type");
        if (type == "Mains") devices.adapters.push_back(folder);
        // The first system battery; a mouse's or a keyboard's is a peripheral's, not the machine's.
        if (type == "Battery" && !devices.battery && attributes.read(folder, "scope") != "Device") {
            devices.battery = folder;
        }
    }
    return devices;
}

}  // namespace quillmar::platform
