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
    BackendPowerSourceInfo info;
    const auto power = sensors_.readPowerInfo();
    info.systemPowerWatts = power.systemPowerWatts;
    info.cpuPackagePowerWatts = power.cpuPackagePowerWatts;
    info.adapterCurrent = power.adapterCurrent;
    info.temperature = readBatteryTemperature();

    const auto description = sources_.firstPowerSourceDescription();
    if (!description || !description->is_object()) return info;
    const PowerSourceDescription source(*description);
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
            const double percent = std::trunc(static_cast<double>(*current) / *info.maxCapacity * 100.0);
            info.batteryPercent = static_cast<int>(std::clamp(percent, 0.0, 100.0));
        } else {
            info.batteryPercent = current;
        }
    }
    if (info.maxCapacity && info.designCapacity && *info.designCapacity >= 1) {
        info.healthPercent = static_cast<double>(*info.maxCapacity) / *info.designCapacity * 100.0;
    }
    // The system reports -1 while it is still estimating.
    const auto minutes = [](std::optional<int> value) { return value && *value >= 0 ? value : std::nullopt; };
    info.timeToFull = minutes(source.intOptional("Time to Full Charge"));
    info.timeToEmpty = minutes(source.intOptional("Time to Empty"));
    return info;
}

}  // namespace quillmar::hardware
