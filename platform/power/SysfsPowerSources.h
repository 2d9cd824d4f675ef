#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/SysfsAttributes.h"
#include "platform/core/SysfsDevices.h"
#include "platform/power/PowerSources.h"

namespace quillmar::platform {

// The machine's own battery and adapter from the kernel's `power_supply` class: the battery
// SysfsDevices finds (the one the SMC's charge keys also use) and whether a "Mains" supply is
// online.
// Only what the kernel gives is described; a value it does not give is left out, never made
// up: a charge outside 0-100 % is no charge figure. A battery that counts energy (µWh) rather
// than charge (µAh) gives its capacities in those units. No battery: no sources (a desktop).
//
// The supplies are found once and again only when the kernel says they changed
// (`devicesChanged`) or the battery found no longer answers. `read` gives both answers from one
// pass over the battery's attributes; while they read as they did, the answers last built are
// given again rather than built anew.
class SysfsPowerSources final : public PowerSources {
public:
    explicit SysfsPowerSources(SysfsAttributes& attributes);
    ~SysfsPowerSources() override;

    std::vector<nlohmann::json> powerSourceDescriptions() override;
    std::optional<nlohmann::json> batteryRegistryProperties() override;
    Reading read() override;
    std::shared_ptr<const Reading> sharedReading() override;
    std::shared_ptr<const std::vector<nlohmann::json>> sharedDescriptions() override;
    std::shared_ptr<const std::optional<nlohmann::json>> sharedRegistry() override;
    void devicesChanged();

private:
    struct Battery;
    // One pass over the supplies: the battery's attributes and whether an adapter is online.
    struct Look;
    Look look();
    std::optional<Battery> battery(const SysfsDevices& devices);
    std::optional<bool> adapterOnline(const SysfsDevices& devices);
    static std::vector<nlohmann::json> descriptionsOf(const Look& look);
    static std::optional<nlohmann::json> registryOf(const Look& look);
    // The supplies as found, found again when the battery found has gone.
    SysfsDevices devices();

    SysfsAttributes& attributes_;
    std::mutex mutex_;
    std::optional<SysfsDevices> devices_;
    std::mutex builtMutex_;
    std::unique_ptr<Look> lastLook_;  // what the answers below were built from
    std::shared_ptr<const Reading> built_;
};

}  // namespace quillmar::platform
