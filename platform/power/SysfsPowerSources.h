#pragma once

#include "platform/core/SysfsAttributes.h"
#include "platform/power/PowerSources.h"

namespace quillmar::platform {

// The machine's own battery and adapter from the kernel's `power_supply` class: the first
// system battery (type "Battery", not a peripheral's) and whether a "Mains" supply is online.
// Only what the kernel gives is described; a value it does not give is left out, never made
// up. No battery: no sources (a desktop).
class SysfsPowerSources final : public PowerSources {
public:
    explicit SysfsPowerSources(SysfsAttributes& attributes) : attributes_(attributes) {}

    std::vector<nlohmann::json> powerSourceDescriptions() override;
    std::optional<nlohmann::json> batteryRegistryProperties() override;

private:
    struct Battery;
    std::optional<Battery> battery();
    std::optional<bool> adapterOnline();

    SysfsAttributes& attributes_;
};

}  // namespace quillmar::platform
