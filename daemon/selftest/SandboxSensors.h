#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/hardware/MachineSensors.h"
#include "daemon/policy/SleepControl.h"
#include "platform/core/Clock.h"

namespace quillmar::selftest {

// The sensors and the sleep flag of the self-test's sandbox machine. Nothing is ever sampled:
// the readings are what a case sets. Without a set battery the machine reports none and a
// full level; without a set sleep writer and reader the flag cannot be changed or read.
class SandboxSensors final : public hardware::MachineSensors, public policy::SleepControl {
public:
    using SleepWriter = std::function<bool(bool disabled)>;
    using SleepReader = std::function<std::optional<bool>()>;

    // Until reset: the given level (clamped to 0-100) and two battery cells at `batteryTemp`.
    void setBatteryState(int percent, double batteryTemp);
    // Until reset: one CPU reading in place of any earlier one, sampled at `at`.
    void setCPUReading(double temperature, const std::string& key, platform::Clock::Duration at);
    // Forgets the battery, its cells and the CPU reading.
    void resetBatteryState();
    // An empty function removes the writer or reader.
    void setSleepWriter(SleepWriter writer);
    void setSleepReader(SleepReader reader);

    // --- hardware::MachineSensors
    void refreshAll() override {}
    std::vector<hardware::SensorReading> readAllTemperatures() const override;
    hardware::CPUSensorSnapshot readCPUSensorSnapshot(platform::Clock::Duration uptime) const override;
    int readFanRPM(int fanIndex) const override;
    shared::PowerSMCInfo readPowerInfo() const override;
    std::optional<int> getBatteryPercentage() override;
    bool hasBattery() override;

    // --- policy::SleepControl
    bool setSystemSleepDisabled(bool disabled) override;
    std::optional<bool> readSystemSleepDisabled() override;

private:
    mutable std::mutex lock_;
    std::optional<int> batteryPercentage_;
    std::vector<hardware::SensorReading> readings_;
    std::optional<platform::Clock::Duration> cpuSampledAt_;
    SleepWriter sleepWriter_;
    SleepReader sleepReader_;
};

}  // namespace quillmar::selftest
