#pragma once

#include <optional>
#include <string>

#include "platform/dbus/DBusService.h"
#include "platform/network/PeripheralBatteries.h"

namespace quillmar::platform::network {

// The peripherals UPower knows on the system bus, Bluetooth devices included (they show
// nowhere else): each device that is not one of the machine's own power supplies. Where a
// device is one of the kernel's power supplies, its vendor, product and entry number come
// from there, so that it has the same identity whichever of the two lists it.
class UPowerPeripheralBatteries final : public PeripheralBatterySource {
public:
    struct Options {
        std::optional<std::string> busAddress{};  // a private bus instead of the system bus (tests)
    };

    UPowerPeripheralBatteries(Options options, const PowerSupplyPeripheralBatteries& kernel);

    // Blocking; keep it off the interface's thread.
    std::vector<PeripheralBatteryEntry> batteryEntries() const override;
    // Why UPower cannot be asked; nothing when it can.
    std::optional<std::string> unavailableReason() const;

private:
    DBusService service_;
    const PowerSupplyPeripheralBatteries& kernel_;
};

}  // namespace quillmar::platform::network
