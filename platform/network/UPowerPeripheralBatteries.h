#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "platform/core/ConsoleLog.h"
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
        // Told once, on the reading thread, when UPower cannot be asked (and again after it could).
        const ConsoleLog* console = nullptr;
    };

    UPowerPeripheralBatteries(Options options, const PowerSupplyPeripheralBatteries& kernel);

    // Blocking; keep it off the interface's thread.
    std::vector<PeripheralBatteryEntry> batteryEntries() const override;
    // Why UPower cannot be asked; nothing when it can. Blocking, like the list.
    std::optional<std::string> unavailableReason() const;

private:
    DBusService service_;
    const PowerSupplyPeripheralBatteries& kernel_;
    const ConsoleLog* console_;
    mutable std::atomic<bool> toldUnavailable_{false};
};

}  // namespace quillmar::platform::network
