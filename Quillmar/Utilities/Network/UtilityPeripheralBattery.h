#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/Clock.h"
#include "platform/network/PeripheralBatteries.h"

namespace quillmar::utilities::network {

// A peripheral that reports its battery.
struct UtilityPeripheralBattery {
    std::string id;    // stableDeviceID
    std::string name;  // its "Product", else "HID device"
    int percent = 0;   // 0…100

    bool operator==(const UtilityPeripheralBattery&) const = default;
};

// Which peripherals report a battery, and which of them deserve a warning. Stateless but for
// the source it reads; callable from any thread.
class UtilityPeripheralBatteryController {
public:
    static constexpr int lowPercent = 19;  // 20 is not low
    static constexpr std::int64_t alertIntervalSeconds = 1800;

    explicit UtilityPeripheralBatteryController(const platform::network::PeripheralBatterySource& source);

    // Every device with a valid level, once each, sorted by name as a file manager sorts.
    std::vector<UtilityPeripheralBattery> supportedDevices() const;

    // The devices of `entries` with a valid level, each once (by identity, then by serial),
    // sorted by name (numbers by value; equal names keep their order).
    static std::vector<UtilityPeripheralBattery> batteries(
        const std::vector<platform::network::PeripheralBatteryEntry>& entries);
    // "BatteryPercent", else "BatteryStrength": a number (not a boolean), finite, 0…100; its
    // whole part.
    static std::optional<int> batteryPercent(const nlohmann::json& properties);
    static std::string stableDeviceID(std::int64_t vendor, std::int64_t product,
                                      const std::optional<std::string>& serial, std::optional<std::uint32_t> location,
                                      std::uint64_t registryEntryID);
    // The selected devices at 19 % or less not alerted about in the last 1800 seconds, in order.
    static std::vector<UtilityPeripheralBattery> alertable(
        const std::vector<UtilityPeripheralBattery>& devices, const std::set<std::string>& selectedIDs,
        const std::map<std::string, platform::Clock::WallTime>& lastAlertAt, platform::Clock::WallTime now);
    // Orders two names as a file manager does: letters without regard to case, runs of digits by value.
    static bool namesInOrder(const std::string& a, const std::string& b);

private:
    const platform::network::PeripheralBatterySource& source_;
};

}  // namespace quillmar::utilities::network
