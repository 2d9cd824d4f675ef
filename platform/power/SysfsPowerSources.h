#pragma once

#include "platform/core/SysfsAttributes.h"
#include "platform/core/SysfsDevices.h"
#include "platform/power/PowerSources.h"

namespace quillmar::platform {

// The machine's own battery and adapter from the kernel's `power_supply` class: the battery
// SysfsDevices finds (the one the SMC's charge keys also use) and whether a "Mains" supply is
// online.
// Only what the kernel gives is described; a value it does not give is left out, never made
// up. No battery: no sources (a desktop).
class SysfsPowerSources final : public PowerSources {
public:
    explicit SysfsPowerSources(SysfsAttributes& attributes) : attributes_(attributes) {}

    std::vector<nlohmann::json> powerSourceDescriptions() override;
    std::optional<nlohmann::json> batteryRegistryProperties() override;

private:
    struct Battery;
    std::optional<Battery> battery(const SysfsDevices& devices);
    std::optional<bool> adapterOnline(const SysfsDevices& devices);

    SysfsAttributes& attributes_;
};

}  // namespace quillmar::platform
