/*
 * Turns raw device entries into a sorted list without duplicates and picks the devices due for a
 * warning. supportedDevices fetches the entries and batteries filters, identifies and sorts them;
 * alertable then works on such a list with the selection and alert times its caller keeps. Nothing
 * is remembered between calls.
 */
#include "Quillmar/Utilities/Network/UtilityPeripheralBattery.h"

#include "Quillmar/Utilities/Common/UtilityNameOrder.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "Quillmar/Utilities/Common/UtilityPeripheralDeviceID.h"

namespace quillmar::utilities::network {
namespace {

// Integers and fractions both come back as double; a missing key or another type gives nothing, so
// callers need no type checks of their own.
std::optional<double> numberAt(const nlohmann::json& properties, const char* key) {
    const auto found = properties.find(key);
    if (found == properties.end() || !found->is_number()) return std::nullopt;  // booleans are not numbers here
    return found->get<double>();
}

}  // namespace

UtilityPeripheralBatteryController::UtilityPeripheralBatteryController(
    const platform::network::PeripheralBatterySource& source)
    : source_(source) {}

std::vector<UtilityPeripheralBattery> UtilityPeripheralBatteryController::supportedDevices() const {
    return batteries(source_.batteryEntries());
}

std::optional<int> UtilityPeripheralBatteryController::batteryPercent(const nlohmann::json& properties) {
    for (const char* key : {"BatteryPercent", "BatteryStrength"}) {
        const auto value = numberAt(properties, key);
        // An unusable first value does not end the search: a "BatteryPercent" of 255 with a
        // "BatteryStrength" of 80 gives 80. The cast cuts the fraction, so 19.9 becomes 19 and
        // counts as low.
        if (value && std::isfinite(*value) && *value >= 0 && *value <= 100) return static_cast<int>(*value);
    }
    return std::nullopt;
}

std::string UtilityPeripheralBatteryController::stableDeviceID(std::int64_t vendor, std::int64_t product,
                                                               const std::optional<std::string>& serial,
                                                               std::optional<std::uint32_t> location,
                                                               std::uint64_t registryEntryID) {
    return utilities::stableDeviceID(vendor, product, serial, location, registryEntryID);
}

bool UtilityPeripheralBatteryController::namesInOrder(const std::string& a, const std::string& b) {
    // Strictly less: equal names give false, as the sort requires of its comparison.
    return compareNamesAsRead(a, b) < 0;
}

std::vector<UtilityPeripheralBattery> UtilityPeripheralBatteryController::batteries(
    const std::vector<platform::network::PeripheralBatteryEntry>& entries) {
    std::set<std::string> seenIDs, seenSerials;
    std::vector<UtilityPeripheralBattery> kept;
    for (const auto& entry : entries) {
        const auto& properties = entry.properties;
        const auto percent = batteryPercent(properties);
        if (!percent) continue;
        std::optional<std::string> serial;
        if (properties.contains("SerialNumber") && properties["SerialNumber"].is_string())
            serial = trimmedDeviceText(properties["SerialNumber"].get<std::string>());
        const auto integerAt = [&](const char* key) -> std::int64_t {
            const auto value = numberAt(properties, key);
            // Casting a double outside the 64-bit range is undefined, and the bound stays just
            // below the limit of about 9.22e18. A missing or unusable number becomes 0.
            return value && std::isfinite(*value) && std::fabs(*value) < 9.0e18 ? static_cast<std::int64_t>(*value) : 0;
        };
        std::optional<std::uint32_t> location;
        // NaN fails both comparisons, so it needs no test of its own; the upper bound is the
        // largest 32-bit value.
        if (const auto value = numberAt(properties, "LocationID"); value && *value >= 0 && *value <= 4294967295.0)
            location = static_cast<std::uint32_t>(*value);
        const std::string id =
            stableDeviceID(integerAt("VendorID"), integerAt("ProductID"), serial, location, entry.registryEntryID);
        if (seenIDs.contains(id)) continue;
        // Catches a device listed twice under different identities, where the first entry wins.
        // Empty serials are not compared, or all devices with a blank one would shrink to a single
        // entry.
        if (serial && !serial->empty()) {
            if (seenSerials.contains(*serial)) continue;
            seenSerials.insert(*serial);
        }
        seenIDs.insert(id);
        std::string name = "HID device";
        if (properties.contains("Product") && properties["Product"].is_string())
            name = properties["Product"].get<std::string>();
        kept.push_back({id, std::move(name), *percent});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return namesInOrder(a.name, b.name); });
    return kept;
}

std::vector<UtilityPeripheralBattery> UtilityPeripheralBatteryController::alertable(
    const std::vector<UtilityPeripheralBattery>& devices, const std::set<std::string>& selectedIDs,
    const std::map<std::string, platform::Clock::WallTime>& lastAlertAt, platform::Clock::WallTime now) {
    std::vector<UtilityPeripheralBattery> due;
    for (const auto& device : devices) {
        if (!selectedIDs.contains(device.id) || device.percent > lowPercent) continue;
        const auto last = lastAlertAt.find(device.id);
        // At 1799 seconds the device is still held back, at exactly 1800 it is due again. A device
        // without an entry was not alerted about and is due at once.
        if (last != lastAlertAt.end() && now - last->second < std::chrono::seconds(alertIntervalSeconds)) continue;
        due.push_back(device);
    }
    return due;
}

}  // namespace quillmar::utilities::network
