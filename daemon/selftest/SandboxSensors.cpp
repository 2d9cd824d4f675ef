/*
 * Holds settable battery, temperature and sleep-flag answers behind one mutex. Cases write them
 * through the setters, and the daemon's sensor and sleep calls read them back as copies. Fan speed
 * is fixed at zero and power information comes from a default sample.
 */
#include "daemon/selftest/SandboxSensors.h"

#include <algorithm>

#include "shared/Sensors/SensorSample.h"

namespace quillmar::selftest {

// Replaces the whole reading list, including a CPU reading set earlier, so a case that needs both
// sets the battery first and the CPU second. A percent of 130 is stored as 100 and -5 as 0.
void SandboxSensors::setBatteryState(int percent, double batteryTemp) {
    std::lock_guard lock(lock_);
    batteryPercentage_ = std::clamp(percent, 0, 100);
    readings_ = {
        {shared::Uuid::random(), "TB0T", "Battery Cell 0", "Battery", batteryTemp},
        {shared::Uuid::random(), "TB1T", "Battery Cell 1", "Battery", batteryTemp},
    };
}

void SandboxSensors::setCPUReading(double temperature, const std::string& key, platform::Clock::Duration at) {
    std::lock_guard lock(lock_);
    // Drops only the CPU readings, so the battery cells from setBatteryState stay in the list.
    std::erase_if(readings_, [](const hardware::SensorReading& reading) { return reading.category == "CPU"; });
    readings_.push_back({shared::Uuid::random(), key, "CPU Test", "CPU", temperature});
    cpuSampledAt_ = at;
}

// The sleep writer and reader are kept, since they are not battery or CPU state.
void SandboxSensors::resetBatteryState() {
    std::lock_guard lock(lock_);
    batteryPercentage_.reset();
    readings_.clear();
    cpuSampledAt_.reset();
}

void SandboxSensors::setSleepWriter(SleepWriter writer) {
    std::lock_guard lock(lock_);
    sleepWriter_ = std::move(writer);
}

void SandboxSensors::setSleepReader(SleepReader reader) {
    std::lock_guard lock(lock_);
    sleepReader_ = std::move(reader);
}

std::vector<hardware::SensorReading> SandboxSensors::readAllTemperatures() const {
    std::lock_guard lock(lock_);
    return readings_;
}

hardware::CPUSensorSnapshot SandboxSensors::readCPUSensorSnapshot(platform::Clock::Duration uptime) const {
    std::lock_guard lock(lock_);
    return hardware::CPUSensorSnapshot::ofSample(readings_, cpuSampledAt_, uptime);
}

int SandboxSensors::readFanRPM(int) const {
    return 0;
}

shared::PowerSMCInfo SandboxSensors::readPowerInfo() const {
    return shared::SensorSample().powerInfo();
}

std::optional<int> SandboxSensors::getBatteryPercentage() {
    std::lock_guard lock(lock_);
    // Answers 100 when no battery is set, so a full level alone does not prove a battery;
    // hasBattery tells the two apart.
    return batteryPercentage_.value_or(100);
}

bool SandboxSensors::hasBattery() {
    std::lock_guard lock(lock_);
    return batteryPercentage_.has_value();
}

bool SandboxSensors::setSystemSleepDisabled(bool disabled) {
    SleepWriter writer;
    {
        std::lock_guard lock(lock_);
        // The function is copied under the lock and called after it is released. Called inside, a
        // writer that used this object again would deadlock on the non-recursive mutex.
        writer = sleepWriter_;
    }
    // Without a writer the result is false, the same as a write that failed.
    return writer && writer(disabled);
}

std::optional<bool> SandboxSensors::readSystemSleepDisabled() {
    SleepReader reader;
    {
        std::lock_guard lock(lock_);
        reader = sleepReader_;
    }
    if (!reader) return std::nullopt;
    return reader();
}

}  // namespace quillmar::selftest
