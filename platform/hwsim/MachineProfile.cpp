/*
 * Builds the ready-made machine descriptions by starting from the struct's defaults and overriding
 * fields, so whatever is not set here keeps its header value. named() picks one by its kind
 * string, and all three share a base sensor list that the two portables extend.
 */
#include "platform/hwsim/MachineProfile.h"

namespace quillmar::platform {
namespace {

// The sensors every Apple-silicon model here carries; battery cells come from the battery
// model and palm rests only from portables.
std::vector<SensorProfile> commonSensors() {
    // Fields run key, offset, scale, tauSeconds, cpu; entries with four values leave cpu false. On
    // the laptop at idle load without airflow, TCHP settles at 24 + 4 + 1.15 × (4.35 W × 2.2) ≈ 39
    // °C.
    return {
        {"TPMP", 2.0, 1.00, 6, true}, {"TPDX", 3.0, 1.08, 5, true}, {"TCHP", 4.0, 1.15, 4, true},
        {"TCMz", 2.0, 0.95, 8, true}, {"TG0D", 2.0, 0.75, 10},      {"TPVD", 2.0, 0.60, 15},
        {"TD00", 6.0, 0.35, 60},      {"TD10", 5.5, 0.33, 60},      {"TAOL", 1.0, 0.05, 120},
        {"TMVR", 5.0, 0.50, 20},
    };
}

}  // namespace

MachineProfile MachineProfile::laptop() {
    MachineProfile profile;
    profile.kind = "laptop";
    profile.modelIdentifier = "Mac14,9";
    profile.machineName = "MacBook Pro";
    profile.chipName = "Apple M2 Pro";
    profile.fans = {FanRange{1200, 5779.5}, FanRange{1200, 5779.5}};
    profile.battery = BatteryProfile{};
    profile.sensors = commonSensors();
    profile.sensors.push_back({"Ts0P", 4.0, 0.18, 90});
    profile.sensors.push_back({"Ts1P", 4.0, 0.16, 90});
    return profile;
}

MachineProfile MachineProfile::desktop() {
    MachineProfile profile;
    profile.kind = "desktop";
    profile.modelIdentifier = "Mac14,3";
    profile.machineName = "Mac mini";
    profile.chipName = "Apple M2";
    profile.memoryBytes = 8ull << 30;
    profile.fans = {FanRange{1000, 4900}};
    profile.hasChargeLimitKey = false;
    profile.cpuMaxWatts = 22;
    profile.thermalResistance = 1.8;
    profile.sensors = commonSensors();
    return profile;
}

MachineProfile MachineProfile::fanless() {
    MachineProfile profile;
    profile.kind = "fanless";
    profile.modelIdentifier = "Mac14,2";
    profile.machineName = "MacBook Air";
    profile.chipName = "Apple M2";
    profile.memoryBytes = 8ull << 30;
    // Energy, design capacity, present capacity, cycles, starting percent: 4200 of 4382 mAh is
    // about 96 % health.
    profile.battery = BatteryProfile{52.6, 4382, 4200, 48, 80};
    profile.adapterWatts = 35;
    profile.cpuMaxWatts = 18;
    profile.thermalResistance = 2.6;
    // With no gain the resistance is divided by 1 + 0 and stays at 2.6.
    profile.airflowGain = 0;
    profile.sensors = commonSensors();
    profile.sensors.push_back({"Ts0P", 5.0, 0.22, 90});
    profile.sensors.push_back({"Ts1P", 5.0, 0.20, 90});
    return profile;
}

// The match is exact and case-sensitive; an unknown kind gives nullopt rather than a default
// machine.
std::optional<MachineProfile> MachineProfile::named(std::string_view kind) {
    if (kind == "laptop") return laptop();
    if (kind == "desktop") return desktop();
    if (kind == "fanless") return fanless();
    return std::nullopt;
}

}  // namespace quillmar::platform
