#pragma once

#include <atomic>
#include <memory>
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

// UPower's word that a peripheral's battery changed: a device's properties changing its level,
// its presence or its name, and a device added or removed. Delivered on the thread that made the
// object, which runs an event loop (the app's main thread). The bus is reached and the signals
// subscribed on a thread of the object's own, so making it never waits on the bus; `listening`
// turns true once the subscriptions are in place, and stays false without a bus, when nothing
// comes.
class UPowerBatteryChanges final : public PeripheralBatteryChanges {
public:
    struct Options {
        std::optional<std::string> busAddress{};  // a private bus instead of the system bus (tests)
    };

    explicit UPowerBatteryChanges(Options options);
    ~UPowerBatteryChanges() override;
    UPowerBatteryChanges(const UPowerBatteryChanges&) = delete;
    UPowerBatteryChanges& operator=(const UPowerBatteryChanges&) = delete;

    std::unique_ptr<Observation> observe(std::function<void()> changed) override;
    bool listening() const;

private:
    class Receiver;
    PeripheralBatteryChangeFanOut fanOut_;
    std::unique_ptr<Receiver> receiver_;
};

}  // namespace quillmar::platform::network
