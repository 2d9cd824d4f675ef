#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::platform {

// Which SMC key set the simulated firmware speaks: the current one (float fan and sensor
// values, "F<n>md", "CHTE", "CHIE") or the older one ("fpe2" fans, "sp78" sensors,
// "F<n>Md", "CH0B"/"CH0C", "CH0J"/"CH0I", "FS! ").
enum class SMCKeyStyle { modern, legacy };

struct FanRange {
    double minRPM = 1200;
    double maxRPM = 5779.5;
};

// One temperature sensor: it settles at ambient + offset + scale × (CPU power × thermal
// resistance at the present airflow), with its own time constant.
struct SensorProfile {
    std::string key;
    double offset = 0;
    double scale = 1;
    double tauSeconds = 10;
    bool cpu = false;  // the automatic fan curve follows the hottest CPU sensor
};

struct BatteryProfile {
    double energyWh = 70;
    int designCapacityMAh = 6075;
    int maxCapacityMAh = 5590;  // present full-charge capacity (health below 100 %)
    int cycleCount = 123;
    double initialPercent = 80;
};

// One simulated Mac: what it reports about itself and the constants of its models.
struct MachineProfile {
    std::string kind;  // "laptop", "desktop" or "fanless"
    std::string modelIdentifier;
    std::string machineName;
    std::string chipName;
    std::uint64_t memoryBytes = 16ull << 30;
    SMCKeyStyle keyStyle = SMCKeyStyle::modern;
    std::vector<FanRange> fans;
    std::optional<BatteryProfile> battery;
    bool hasChargeLimitKey = true;
    // Manual fan mode writes are refused until "Ftst" is 1, as on firmware whose thermal
    // daemon must first yield fan control.
    bool fanTestUnlockRequired = false;
    int adapterWatts = 96;

    double ambientCelsius = 24;
    double thermalResistance = 2.2;  // °C per CPU watt with no airflow
    double airflowGain = 1.6;        // full airflow divides the resistance by 1 + gain
    double cpuIdleWatts = 3;
    double cpuMaxWatts = 30;
    double platformWatts = 4;  // display, memory, storage: the rest of the system draw
    std::vector<SensorProfile> sensors;

    // An Apple-silicon MacBook Pro: battery, two fans.
    static MachineProfile laptop();
    // An Apple-silicon Mac mini: no battery, one fan.
    static MachineProfile desktop();
    // An Apple-silicon MacBook Air: battery, no fans.
    static MachineProfile fanless();
    static std::optional<MachineProfile> named(std::string_view kind);
};

}  // namespace quillmar::platform
