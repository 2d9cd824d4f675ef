/*
 * Turns the kernel's battery and adapter attributes into two JSON answers, a list of power source
 * descriptions and a set of registry properties. Each request takes a fresh look at the attributes
 * through the cached device folders, compares it with the last look and rebuilds both answers only
 * when something differs. The public getters all go through sharedReading, so the two answers in
 * one reading come from the same look. One mutex guards the device cache, another the last look
 * and the answers built from it.
 */
#include "platform/power/SysfsPowerSources.h"

#include <cmath>

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

// Micro-units (µV, µA, µAh) to the milli-units the descriptions carry.
long long milli(long long micro) {
    // Rounds to the nearest unit, halves away from zero: 12345678 gives 12346 and -1500 gives -2.
    return static_cast<long long>(std::llround(static_cast<double>(micro) / 1000.0));
}

}  // namespace

// One battery as read, where an attribute that gave no usable number stays empty. The defaulted
// equality takes in every field, so a field added here also takes part in deciding whether the
// answers are rebuilt.
struct SysfsPowerSources::Battery {
    fs::path folder;
    std::optional<long long> percent;
    std::string status;  // "Charging", "Discharging", "Full", "Not charging", "Unknown"
    std::optional<long long> cycleCount;
    std::optional<std::string> health;
    std::optional<long long> microvolts;
    std::optional<long long> microamps;
    std::optional<long long> chargeNow;  // µAh
    std::optional<long long> chargeFull;
    std::optional<long long> chargeFullDesign;
    std::optional<long long> tenthsCelsius;
    std::optional<long long> secondsToEmpty;
    std::optional<long long> secondsToFull;
    bool present = true;

    friend bool operator==(const Battery&, const Battery&) = default;
};

struct SysfsPowerSources::Look {
    std::optional<Battery> battery;
    // Empty when no adapter gave a number, which is not the same as false: the battery's status
    // then decides whether it counts as powered.
    std::optional<bool> online;

    friend bool operator==(const Look&, const Look&) = default;
};

SysfsPowerSources::SysfsPowerSources(SysfsAttributes& attributes) : attributes_(attributes) {}

// Defined here, where Look is complete: the header only declares it, and a unique_ptr cannot
// destroy an incomplete type.
SysfsPowerSources::~SysfsPowerSources() = default;

void SysfsPowerSources::devicesChanged() {
    std::lock_guard lock(mutex_);
    // Only forgets the folders; the search itself runs at the next look.
    devices_.reset();
}

SysfsDevices SysfsPowerSources::devices() {
    std::lock_guard lock(mutex_);
    // A battery found that no longer says what it is has gone (or was renumbered): look again.
    if (devices_ && devices_->battery && attributes_.read(*devices_->battery, "type") != "Battery") devices_.reset();
    // A search that found no battery is kept as well, so a desktop is not searched at each
    // reading; after that only devicesChanged leads to a new search.
    if (!devices_) devices_ = SysfsDevices::find(attributes_);
    // A copy, so the caller can go on using the folders after the mutex is released, even if
    // devicesChanged empties the cache meanwhile.
    return *devices_;
}

std::optional<SysfsPowerSources::Battery> SysfsPowerSources::battery(const SysfsDevices& devices) {
    if (!devices.battery) return std::nullopt;
    const fs::path& folder = *devices.battery;
    // The names built once: the battery is read every second.
    static const struct Names {
        std::string capacity = "capacity";
        std::string status = "status";
        std::string cycleCount = "cycle_count";
        std::string health = "health";
        std::string voltageNow = "voltage_now";
        std::string currentNow = "current_now";
        std::string chargeNow = "charge_now";
        std::string chargeFull = "charge_full";
        std::string chargeFullDesign = "charge_full_design";
        std::string energyNow = "energy_now";
        std::string energyFull = "energy_full";
        std::string energyFullDesign = "energy_full_design";
        std::string temp = "temp";
        std::string timeToEmptyNow = "time_to_empty_now";
        std::string timeToFullNow = "time_to_full_now";
        std::string present = "present";
    } names;
    Battery battery;
    battery.folder = folder;
    battery.percent = sysfsInteger(attributes_.read(folder, names.capacity));
    // A driver's misreading ("-5", "255") is no charge.
    if (battery.percent && (*battery.percent < 0 || *battery.percent > 100)) battery.percent.reset();
    battery.status = attributes_.read(folder, names.status).value_or("Unknown");
    battery.cycleCount = sysfsInteger(attributes_.read(folder, names.cycleCount));
    battery.health = attributes_.read(folder, names.health);
    battery.microvolts = sysfsInteger(attributes_.read(folder, names.voltageNow));
    battery.microamps = sysfsInteger(attributes_.read(folder, names.currentNow));
    battery.chargeNow = sysfsInteger(attributes_.read(folder, names.chargeNow));
    battery.chargeFull = sysfsInteger(attributes_.read(folder, names.chargeFull));
    battery.chargeFullDesign = sysfsInteger(attributes_.read(folder, names.chargeFullDesign));
    // Batteries that count energy give µWh; the capacities are read in those units then.
    if (!battery.chargeFull && !battery.chargeFullDesign) {
        // The present charge is replaced too, even by nothing, so that a µAh figure never stands
        // beside full capacities in µWh.
        battery.chargeNow = sysfsInteger(attributes_.read(folder, names.energyNow));
        battery.chargeFull = sysfsInteger(attributes_.read(folder, names.energyFull));
        battery.chargeFullDesign = sysfsInteger(attributes_.read(folder, names.energyFullDesign));
    }
    battery.tenthsCelsius = sysfsInteger(attributes_.read(folder, names.temp));
    battery.secondsToEmpty = sysfsInteger(attributes_.read(folder, names.timeToEmptyNow));
    battery.secondsToFull = sysfsInteger(attributes_.read(folder, names.timeToFullNow));
    // A driver without this attribute counts as having the battery present; only a reading of "0"
    // says otherwise.
    battery.present = attributes_.read(folder, names.present).value_or("1") != "0";
    return battery;
}

std::optional<bool> SysfsPowerSources::adapterOnline(const SysfsDevices& devices) {
    std::optional<bool> online;
    for (const auto& folder : devices.adapters) {
        const auto value = sysfsInteger(attributes_.read(folder, "online"));
        if (!value) continue;
        // One adapter online is enough: readings of 0 and 1 give true, 0 alone gives false, and an
        // adapter without a number is passed over.
        online = online.value_or(false) || *value != 0;
    }
    return online;
}

SysfsPowerSources::Look SysfsPowerSources::look() {
    const auto devices = this->devices();
    Look look;
    look.battery = battery(devices);
    // Without a battery both answers are empty whatever the adapters say, so they are not read.
    if (look.battery) look.online = adapterOnline(devices);
    return look;
}

PowerSources::Reading SysfsPowerSources::read() {
    return *sharedReading();
}

std::shared_ptr<const PowerSources::Reading> SysfsPowerSources::sharedReading() {
    // Looked at before the lock is taken, so builtMutex_ is not held during attribute reads and is
    // never nested with the device mutex.
    Look now = look();
    std::lock_guard lock(builtMutex_);
    if (!built_ || !lastLook_ || !(*lastLook_ == now)) {
        // A new object each time, never an edit in place: callers still holding the earlier
        // reading see it unchanged. The look is moved away only after both answers have been built
        // from it.
        built_ = std::make_shared<const Reading>(Reading{descriptionsOf(now), registryOf(now)});
        lastLook_ = std::make_unique<Look>(std::move(now));
    }
    return built_;
}

std::shared_ptr<const std::vector<nlohmann::json>> SysfsPowerSources::sharedDescriptions() {
    auto reading = sharedReading();
    // Points at the member but shares ownership of the whole reading, so nothing is copied and the
    // reading lives as long as the caller's pointer.
    return {reading, &reading->descriptions};
}

std::shared_ptr<const std::optional<nlohmann::json>> SysfsPowerSources::sharedRegistry() {
    auto reading = sharedReading();
    return {reading, &reading->registry};
}

std::vector<nlohmann::json> SysfsPowerSources::powerSourceDescriptions() {
    return sharedReading()->descriptions;
}

std::optional<nlohmann::json> SysfsPowerSources::batteryRegistryProperties() {
    return sharedReading()->registry;
}

std::vector<nlohmann::json> SysfsPowerSources::descriptionsOf(const Look& look) {
    const auto& found = look.battery;
    if (!found) return {};
    const bool charging = found->status == "Charging";
    // Without a Mains supply the battery's own status tells whether something powers it.
    const bool powered = look.online.value_or(found->status != "Discharging" && found->status != "Unknown");
    // Charge is given as a percentage here, hence the fixed maximum of 100; the measured
    // capacities appear only in the registry properties.
    nlohmann::json description = {
        {"Name", "InternalBattery-0"},
        {"Type", "InternalBattery"},
        {"Transport Type", "Internal"},
        {"Is Present", found->present},
        {"Max Capacity", 100},
        {"Is Charging", charging},
        {"Is Charged", found->status == "Full"},
        {"Power Source State", powered ? "AC Power" : "Battery Power"},
    };
    if (found->percent) description["Current Capacity"] = *found->percent;
    if (found->cycleCount) description["Cycle Count"] = *found->cycleCount;
    if (found->health && *found->health != "Unknown") {
        // Warm and cool are passing temperatures, not wear, so they count as good. Other values,
        // such as "Dead", become "Poor", while "Unknown" leaves the key out.
        const bool good = *found->health == "Good" || *found->health == "Warm" || *found->health == "Cool";
        description["BatteryHealth"] = good ? "Good" : "Poor";
    }
    if (found->microvolts) description["Voltage"] = milli(*found->microvolts);
    if (found->microamps) {
        // The kernel's sign differs between drivers; the status says which way it flows.
        const long long amps = milli(std::llabs(*found->microamps));
        // A reading of -1500000 µA gives -1500 while discharging and 1500 under any other status.
        description["Current"] = found->status == "Discharging" ? -amps : amps;
    }
    // Whole minutes with the rest dropped: 5399 seconds give 89. The figure is left out while
    // something powers the machine.
    if (found->secondsToEmpty && !powered) description["Time to Empty"] = *found->secondsToEmpty / 60;
    if (found->secondsToFull && charging) description["Time to Full Charge"] = *found->secondsToFull / 60;
    return {description};
}

std::optional<nlohmann::json> SysfsPowerSources::registryOf(const Look& look) {
    const auto& found = look.battery;
    if (!found) return std::nullopt;
    nlohmann::json properties = {{"MaxCapacity", 100}, {"IsCharging", found->status == "Charging"}};
    // Set only from an adapter's own reading; unlike the description, nothing is inferred from the
    // battery's status.
    if (look.online) properties["ExternalConnected"] = *look.online;
    if (found->percent) properties["CurrentCapacity"] = *found->percent;
    if (found->cycleCount) properties["CycleCount"] = *found->cycleCount;
    // Only the scale changes here, so a battery that counts energy gives mWh in these three
    // capacities and not mAh.
    if (found->chargeFull) properties["AppleRawMaxCapacity"] = milli(*found->chargeFull);
    if (found->chargeNow) properties["AppleRawCurrentCapacity"] = milli(*found->chargeNow);
    if (found->chargeFullDesign) properties["DesignCapacity"] = milli(*found->chargeFullDesign);
    if (found->microvolts) properties["Voltage"] = milli(*found->microvolts);
    if (found->microamps) {
        const long long amps = milli(std::llabs(*found->microamps));
        properties["Amperage"] = found->status == "Discharging" ? -amps : amps;
    }
    // Tenths of a degree in the kernel, hundredths in the registry.
    if (found->tenthsCelsius) properties["Temperature"] = *found->tenthsCelsius * 10;
    return properties;
}

}  // namespace quillmar::platform
