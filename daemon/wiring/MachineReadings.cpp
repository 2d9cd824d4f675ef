/*
 * Answers the policy's and limiter's questions by forwarding to the hardware objects in
 * `sources_`, converting units and filling in defaults where a reading is missing. Battery level
 * and profile follow two paths: live reads on the tick store a copy, and the `last…` methods
 * return that copy. The level is shared under `keptLock_`.
 */
#include "daemon/wiring/MachineReadings.h"

#include <unistd.h>

#include <algorithm>

namespace quillmar::wiring {

// Copying `sources` copies references only, so the objects behind them must outlive this one.
MachineReadings::MachineReadings(Sources sources) : sources_(sources), localModels_(sources.processTable) {}

void MachineReadings::refresh() {
    sources_.sensors.refreshAll();
}

hardware::CPUSensorSnapshot MachineReadings::cpuSnapshot(platform::Clock::Duration uptime) {
    return sources_.sensors.readCPUSensorSnapshot(uptime);
}

std::vector<hardware::SensorReading> MachineReadings::readings() {
    return sources_.sensors.readAllTemperatures();
}

platform::SMCFanRange MachineReadings::readFanRange(int fanIndex) {
    return sources_.smc.readFanRange(fanIndex);
}

int MachineReadings::readFanRPM(int fanIndex) {
    return sources_.sensors.readFanRPM(fanIndex);
}

// The highest target among the manual fans, or 0 when none is manual. With one fan manual at 2500
// and the other automatic, the result is 2500.
std::int64_t MachineReadings::currentTargetRPM() {
    auto& smc = sources_.smc;
    std::int64_t highest = 0;
    // An unreadable count becomes 0 and skips the loop; a count of 3 is cut to 2.
    const int count = std::clamp(smc.readFanCount().value_or(0), 0, 2);
    for (int fan = 0; fan < count; ++fan) {
        // Only a manual fan has a target of ours; an automatic one follows the system.
        if (smc.readFanManual(fan).value_or(false))
            highest = std::max<std::int64_t>(highest, smc.readFanTargetRPM(fan).value_or(0));
    }
    return highest;
}

bool MachineReadings::supportsSafeFanControl(int fanCount, bool cpuSensorVerified) {
    return sources_.profile.supportsCurrentDeviceSafeFanControl(fanCount, cpuSensorVerified);
}

hardware::BackendPowerSourceInfo MachineReadings::powerSource() {
    return sources_.powerMonitor.read();
}

bool MachineReadings::hasBattery() {
    return sources_.sensors.hasBattery();
}

std::optional<bool> MachineReadings::batteryPresence() {
    return sources_.sensors.batteryPresence();
}

std::optional<int> MachineReadings::batteryPercentage() {
    const auto percent = sources_.sensors.getBatteryPercentage();
    // Taken after the sensor read, so lastBatteryPercentage() never waits on the hardware. A
    // failed read replaces the kept level with no value.
    std::lock_guard lock(keptLock_);
    keptBatteryPercent_ = percent;
    return percent;
}

hardware::BackendPowerSourceInfo MachineReadings::lastPowerSource() {
    return sources_.rememberedPowerMonitor.read();
}

bool MachineReadings::lastHasBattery() {
    // As the profile last knew it while the machine answered.
    const auto profile = sources_.profile.keptResponse();
    // Until a profile has been kept, the answer is no battery.
    if (!profile) return false;
    const auto flag = profile->find("has_battery");
    // A missing or non-boolean flag also counts as no battery; the type is checked before the
    // conversion.
    return flag != profile->end() && flag->is_boolean() && flag->get<bool>();
}

std::optional<int> MachineReadings::lastBatteryPercentage() {
    std::lock_guard lock(keptLock_);
    return keptBatteryPercent_;
}

void MachineReadings::keepForRequests() {
    // Called for the level it stores; the returned value is not needed.
    batteryPercentage();
    sources_.profile.refreshKept();
}

std::optional<double> MachineReadings::batteryAmperage() {
    // `properties` refers into what `shared` holds, so `shared` must stay in scope until the
    // return.
    const auto shared = sources_.powerSources.sharedRegistry();
    const auto& properties = *shared;
    if (!properties || !properties->is_object()) return std::nullopt;
    const auto amperage = properties->find("Amperage");
    if (amperage == properties->end() || !amperage->is_number()) return std::nullopt;
    // Milliamps to amps, sign kept: -1500 gives -1.5.
    return amperage->get<double>() / 1000.0;  // mA
}

// Empty when no sensor is in the "Battery" category.
std::vector<double> MachineReadings::batteryTemperatures() {
    std::vector<double> values;
    for (const auto& reading : sources_.sensors.readAllTemperatures()) {
        if (reading.category == "Battery") values.push_back(reading.value);
    }
    return values;
}

bool MachineReadings::kernelChargeLimit() {
    return sources_.profile.kernelChargeLimit();
}

std::optional<std::string> MachineReadings::processorName() {
    return sources_.profile.processorName();
}

hardware::MemoryPressureSnapshot MachineReadings::memoryPressure() {
    return sources_.systemMonitor.readMemoryPressure();
}

hardware::SSDHealthSnapshot MachineReadings::ssdHealth() {
    return sources_.systemMonitor.readSSDHealth();
}

std::optional<double> MachineReadings::daemonMemoryMB() {
    const auto resident = sources_.processTable.residentBytes(::getpid());
    if (!resident) return std::nullopt;
    // Bytes to units of 1024 * 1024: 52428800 gives 50.0.
    return static_cast<double>(*resident) / (1024.0 * 1024.0);
}

double MachineReadings::requestsPerSecond() {
    return sources_.requestRate.requestsPerSecond();
}

// Classifies the processes the detector reports at the time of the call.
shared::LLMState MachineReadings::localModelState() {
    return shared::LLMDetector::classifyState(localModels_.getProcesses());
}

}  // namespace quillmar::wiring
