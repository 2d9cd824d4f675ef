#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/HandlerFanOut.h"
#include "platform/core/HostRoot.h"

namespace quillmar::platform::network {

// One device that reports a battery, as its properties under the names the battery monitor
// reads: "BatteryPercent", "Product", "VendorID", "ProductID", "SerialNumber" (and
// "LocationID" where a bus gives one); a property the device lacks is left out. The entry
// number tells devices without a serial apart.
struct PeripheralBatteryEntry {
    nlohmann::json properties = nlohmann::json::object();
    std::uint64_t registryEntryID = 0;

    bool operator==(const PeripheralBatteryEntry&) const = default;
};

// Where the devices come from. Callable from any thread; a source that cannot be read gives
// fewer or no entries.
class PeripheralBatterySource {
public:
    virtual ~PeripheralBatterySource() = default;
    virtual std::vector<PeripheralBatteryEntry> batteryEntries() const = 0;
};

// Word that the peripherals' batteries changed (a level, a device come or gone), from where it is
// told: UPower signals every change it reads. Reading the list again is the listener's business.
class PeripheralBatteryChanges {
public:
    // Held while `changed` should be called; dropping it ends the observation.
    class Observation {
    public:
        virtual ~Observation() = default;
    };
    virtual ~PeripheralBatteryChanges() = default;
    // `changed` runs on the thread that delivers the word (the app's main thread): it only hands
    // the news on.
    virtual std::unique_ptr<Observation> observe(std::function<void()> changed) = 0;
};

// Passes the word it is told of to the observations held at that moment: the UPower backend
// and the simulations (tests, the demo) deliver through it.
class PeripheralBatteryChangeFanOut : public PeripheralBatteryChanges {
public:
    std::unique_ptr<Observation> observe(std::function<void()> changed) override;
    // Calls each held observation on the calling thread.
    void announce();
    std::size_t observations() const;

private:
    HandlerFanOut<std::function<void()>, Observation> handlers_;
};

// The kernel's power supplies that belong to a peripheral ("scope" is "Device"), below the
// host root: "/sys/class/power_supply/<name>" with its capacity, model and serial, and the
// vendor and product of the HID device it hangs from.
class PowerSupplyPeripheralBatteries final : public PeripheralBatterySource {
public:
    explicit PowerSupplyPeripheralBatteries(const HostRoot& root);
    std::vector<PeripheralBatteryEntry> batteryEntries() const override;

    // The entry of the supply called `name`, whatever its scope; nothing when it is not there.
    std::optional<PeripheralBatteryEntry> entry(const std::string& name) const;

private:
    std::filesystem::path folder_;
};

// The entries of several sources, in their order.
class CombinedPeripheralBatteries final : public PeripheralBatterySource {
public:
    explicit CombinedPeripheralBatteries(std::vector<const PeripheralBatterySource*> sources);
    std::vector<PeripheralBatteryEntry> batteryEntries() const override;

private:
    std::vector<const PeripheralBatterySource*> sources_;
};

// The devices a test or the demo says are there.
class SimulatedPeripheralBatteries final : public PeripheralBatterySource {
public:
    std::vector<PeripheralBatteryEntry> batteryEntries() const override;
    void setEntries(std::vector<PeripheralBatteryEntry> entries);
    // How many times the devices were read.
    int scans() const;

private:
    mutable std::mutex mutex_;
    std::vector<PeripheralBatteryEntry> entries_;
    mutable int scans_ = 0;
};

// A number for a name that stays the same from run to run (FNV-1a), for entries whose bus
// gives no number of its own.
std::uint64_t stableEntryNumber(const std::string& name);

}  // namespace quillmar::platform::network
