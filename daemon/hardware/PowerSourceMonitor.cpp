/*
 * Builds one battery and adapter reading out of two sources: the system's power-source
 * descriptions and the sensor helper's live figures. read() fetches the descriptions and has
 * describe() parse them only when they come in a different shared object from last time, then
 * writes the sensor figures over its own copy. The parsed fields and the pointer they came from
 * change together under one lock, and both sources are queried outside it.
 */
#include "daemon/hardware/PowerSourceMonitor.h"

#include <algorithm>
#include <cmath>

#include "daemon/hardware/PowerSourceDescription.h"
#include "shared/Sensors/SensorSample.h"

namespace quillmar::hardware {

PowerSourceMonitor::PowerSourceMonitor(platform::PowerSources& sources, MachineSensors& sensors)
    : sources_(sources), sensors_(sensors) {}

std::optional<double> PowerSourceMonitor::readBatteryTemperature() const {
    return shared::SensorSample::meanTemperature(sensors_.readAllTemperatures(), "Battery", 0, 120);
}

BackendPowerSourceInfo PowerSourceMonitor::read() {
    auto descriptions = sources_.sharedDescriptions();
    BackendPowerSourceInfo info;
    {
        std::lock_guard lock(lock_);
        // Comparing pointers is enough because describedFrom_ keeps the old description alive, so
        // a new one cannot turn up at the same address. A null answer resets the fields instead of
        // leaving the last battery on show.
        if (!descriptions || descriptions != describedFrom_) {
            described_ = descriptions ? describe(*descriptions) : BackendPowerSourceInfo{};
            describedFrom_ = std::move(descriptions);
        }
        // The copy keeps the sensor figures written below out of the cached description.
        info = described_;
    }
    const auto power = sensors_.readPowerInfo();
    info.systemPowerWatts = power.systemPowerWatts;
    info.cpuPackagePowerWatts = power.cpuPackagePowerWatts;
    info.adapterCurrent = power.adapterCurrent;
    info.temperature = readBatteryTemperature();
    return info;
}

BackendPowerSourceInfo PowerSourceMonitor::describe(const std::vector<nlohmann::json>& descriptions) {
    BackendPowerSourceInfo info;
    if (descriptions.empty() || !descriptions.front().is_object()) return info;
    const PowerSourceDescription source(descriptions.front());
    info.batteryPresent = true;

    const auto current = source.intOptional("Current Capacity");
    info.maxCapacity = source.intOptional("Max Capacity");
    info.designCapacity = source.intOptional("DesignCapacity");
    info.isCharging = source.boolOptional("Is Charging");
    info.powerSourceState = source.stringOptional("Power Source State");
    info.cycleCount = source.intOptional("Cycle Count", "CycleCount");
    info.condition = source.stringOptional("BatteryHealthCondition", "BatteryHealth");
    info.adapterWatts = source.intOptional("AdapterDetailsWatts", "Power Adapter Watts");
    info.adapterType = source.stringOptional("AdapterDetailsDescription", "Power Source State");
    info.voltage = source.doubleOptional("Voltage");

    if (current) {
        if (info.maxCapacity && *info.maxCapacity >= 1) {
            // Truncated, not rounded: 4999 of 5000 is 99.98 and shows as 99, so a battery just
            // short of full does not read 100. The clamp brings 5100 of 5000 down to 100.
            const double percent = std::trunc(static_cast<double>(*current) / *info.maxCapacity * 100.0);
            info.batteryPercent = static_cast<int>(std::clamp(percent, 0.0, 100.0));
        } else {
            info.batteryPercent = current;
        }
    }
    if (info.maxCapacity && info.designCapacity && *info.designCapacity >= 1) {
        // Left unclamped, so a battery above its design figure shows it: 5200 of 5000 gives 104.
        info.healthPercent = static_cast<double>(*info.maxCapacity) / *info.designCapacity * 100.0;
    }
    // The system reports -1 while it is still estimating.
    const auto minutes = [](std::optional<int> value) { return value && *value >= 0 ? value : std::nullopt; };
    info.timeToFull = minutes(source.intOptional("Time to Full Charge"));
    info.timeToEmpty = minutes(source.intOptional("Time to Empty"));
    return info;
}

}  // namespace quillmar::hardware
