/*
 * Collects peripherals' batteries as lists of properties: from the kernel's power supply folder,
 * from a list that was set, or from several sources joined together. For the kernel, each supply
 * is a folder of small text files, which are read and parsed one by one, and whatever cannot be
 * read is left out of the entry. Word of changes travels separately, through a fan-out that
 * carries no battery data.
 */
#include "platform/network/PeripheralBatteries.h"

#include <cctype>
#include <charconv>

#include "platform/core/AtomicFile.h"
#include "platform/core/BlockingCall.h"

namespace quillmar::platform::network {
namespace {

// The trailing line break that sysfs puts after a value is removed; with it, integer() would
// refuse "64\n" and the comparison with "Device" would fail.
std::optional<std::string> attribute(const std::filesystem::path& supply, const char* name) {
    const auto read = readFileLimited(supply / name, 4096);
    if (!read.ok()) return std::nullopt;
    std::string text = *read.data;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::optional<long long> integer(const std::optional<std::string>& text, int base = 10) {
    if (!text || text->empty()) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value, base);
    // Leftover characters make the whole value invalid: "64" gives 64, "64%" gives nothing.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

}  // namespace

std::uint64_t stableEntryNumber(const std::string& name) {
    std::uint64_t hash = 1469598103934665603ull;
    // Reading the bytes as unsigned gives the same number whether plain char is signed or not.
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

PowerSupplyPeripheralBatteries::PowerSupplyPeripheralBatteries(const HostRoot& root)
    : folder_(root.resolve("/sys/class/power_supply")) {}

namespace {

// A HID device is named "<bus>:<vendor>:<product>.<instance>" in hexadecimal (four digits each
// for the first three); the vendor and product digits, absent for any other name.
std::optional<std::pair<std::string, std::string>> hidVendorAndProduct(const std::string& name) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // At least 16 characters leave room for one instance digit after the dot.
    // "0005:004C:0269.0001" passes and gives "004C" and "0269".
    if (name.size() < 16 || name[4] != ':' || name[9] != ':' || name[14] != '.') return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i == 4 || i == 9 || i == 14) continue;
        if (!hex(name[i])) return std::nullopt;
    }
    return std::pair{name.substr(5, 4), name.substr(10, 4)};
}

}  // namespace

std::optional<PeripheralBatteryEntry> PowerSupplyPeripheralBatteries::entry(const std::string& name) const {
    // The name must be a single path component, so that the joined path is a direct child of the
    // folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    const auto supply = folder_ / name;
    std::error_code error;
    if (!std::filesystem::is_directory(supply, error)) return std::nullopt;
    PeripheralBatteryEntry entry;
    entry.registryEntryID = stableEntryNumber(name);
    if (const auto capacity = integer(attribute(supply, "capacity"))) entry.properties["BatteryPercent"] = *capacity;
    if (auto model = attribute(supply, "model_name"); model && !model->empty()) entry.properties["Product"] = *model;
    if (auto serial = attribute(supply, "serial_number")) entry.properties["SerialNumber"] = *serial;
    // Only the last component of the link's target is used, so a relative target does as well. A
    // supply without this link keeps its other properties.
    const auto parent = std::filesystem::read_symlink(supply / "device", error);
    if (!error) {
        if (const auto ids = hidVendorAndProduct(parent.filename().string())) {
            // The digits were checked by hidVendorAndProduct, so integer() has a value here:
            // "004C" becomes 76 and "0269" becomes 617.
            entry.properties["VendorID"] = *integer(ids->first, 16);
            entry.properties["ProductID"] = *integer(ids->second, 16);
        }
    }
    return entry;
}

std::vector<PeripheralBatteryEntry> PowerSupplyPeripheralBatteries::batteryEntries() const {
    std::vector<PeripheralBatteryEntry> entries;
    std::error_code error;
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty range, and so an empty list.
    for (const auto& item : std::filesystem::directory_iterator(folder_, error))
        names.push_back(item.path().filename());
    // A directory is listed in no particular order; sorting keeps the entries in the same order
    // between reads.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        // The machine's own battery and its chargers are not peripherals.
        if (attribute(folder_ / name, "scope") != "Device") continue;
        // A device may go away after its scope was read; it is then skipped.
        if (auto found = entry(name)) entries.push_back(std::move(*found));
    }
    return entries;
}

// The sources are borrowed and must outlive this object.
CombinedPeripheralBatteries::CombinedPeripheralBatteries(std::vector<const PeripheralBatterySource*> sources)
    : sources_(std::move(sources)) {}

std::vector<PeripheralBatteryEntry> CombinedPeripheralBatteries::batteryEntries() const {
    std::vector<PeripheralBatteryEntry> entries;
    for (const auto* source : sources_) {
        auto more = source->batteryEntries();
        // Entries are joined as they come: a device that two sources report appears twice.
        entries.insert(entries.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return entries;
}

std::vector<PeripheralBatteryEntry> SimulatedPeripheralBatteries::batteryEntries() const {
    BlockingCall blocking{"peripheral batteries read"};
    std::lock_guard lock(mutex_);
    ++scans_;
    return entries_;
}

void SimulatedPeripheralBatteries::setEntries(std::vector<PeripheralBatteryEntry> entries) {
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
}

int SimulatedPeripheralBatteries::scans() const {
    std::lock_guard lock(mutex_);
    return scans_;
}

std::unique_ptr<PeripheralBatteryChanges::Observation> PeripheralBatteryChangeFanOut::observe(
    std::function<void()> changed) {
    return handlers_.observe(std::move(changed));
}

void PeripheralBatteryChangeFanOut::announce() {
    // An empty function may be registered; calling it would throw, so it is passed over.
    handlers_.announce([](const std::function<void()>& changed) {
        if (changed) changed();
    });
}

std::size_t PeripheralBatteryChangeFanOut::observations() const {
    return handlers_.observations();
}

}  // namespace quillmar::platform::network
