#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/hardware/BackendHardwareProfile.h"
#include "daemon/hardware/BatteryStatusSource.h"
#include "daemon/hardware/MachineSensors.h"
#include "daemon/hardware/PowerSourceMonitor.h"
#include "daemon/hardware/SMCControlling.h"
#include "daemon/hardware/SystemMonitor.h"
#include "daemon/policy/FanHardware.h"
#include "daemon/policy/PowerReadings.h"
#include "daemon/policy/SensorSource.h"
#include "daemon/policy/SystemReadings.h"
#include "daemon/wiring/RequestRate.h"
#include "platform/power/PowerSources.h"
#include "platform/sysinfo/ProcessTable.h"
#include "shared/LLM/LLMDetector.h"

namespace quillmar::wiring {

// Everything the policy and the charge limiter read of the machine, from the graph's hardware
// objects: sensors, fans, power, the rest of the system, and the battery facts the limiter
// weighs. Reads only; every write goes through the arbitrator, the limiter or the sleep flag.
// What the tick reads here is also kept for the socket's replies (the `last…` reads and
// keepForRequests()), which answer from it without waiting on the machine.
class MachineReadings final : public policy::SensorSource,
                              public policy::FanHardware,
                              public policy::PowerReadings,
                              public policy::SystemReadings,
                              public hardware::BatteryStatusSource {
public:
    struct Sources {
        hardware::SMCControlling& smc;
        hardware::MachineSensors& sensors;
        hardware::BackendHardwareProfile& profile;
        hardware::PowerSourceMonitor& powerMonitor;
        // The same power description from what the power sources last answered.
        hardware::PowerSourceMonitor& rememberedPowerMonitor;
        hardware::SystemMonitor& systemMonitor;
        platform::PowerSources& powerSources;
        platform::ProcessTable& processTable;
        RequestRate& requestRate;
    };

    explicit MachineReadings(Sources sources);

    // --- policy::SensorSource
    void refresh() override;
    hardware::CPUSensorSnapshot cpuSnapshot(platform::Clock::Duration uptime) override;
    std::vector<hardware::SensorReading> readings() override;

    // --- policy::FanHardware
    platform::SMCFanRange readFanRange(int fanIndex) override;
    int readFanRPM(int fanIndex) override;
    std::int64_t currentTargetRPM() override;
    bool supportsSafeFanControl(int fanCount, bool cpuSensorVerified) override;

    // --- policy::PowerReadings and hardware::BatteryStatusSource
    hardware::BackendPowerSourceInfo powerSource() override;
    bool hasBattery() override;
    std::optional<bool> batteryPresence() override;
    std::optional<int> batteryPercentage() override;
    std::optional<double> batteryAmperage() override;
    std::vector<double> batteryTemperatures() override;
    std::optional<std::string> processorName() override;
    bool kernelChargeLimit() override;
    hardware::BackendPowerSourceInfo lastPowerSource() override;
    bool lastHasBattery() override;
    std::optional<int> lastBatteryPercentage() override;

    // The tick's step that keeps what the socket reads: the battery level and the hardware
    // profile (the SMC's fan count, the battery report the tick shares). On the tick's queue.
    void keepForRequests();

    // --- policy::SystemReadings
    hardware::MemoryPressureSnapshot memoryPressure() override;
    hardware::SSDHealthSnapshot ssdHealth() override;
    std::optional<double> daemonMemoryMB() override;
    double requestsPerSecond() override;
    shared::LLMState localModelState() override;

private:
    Sources sources_;
    shared::LLMDetector localModels_;

    std::mutex keptLock_;
    std::optional<int> keptBatteryPercent_;
};

}  // namespace quillmar::wiring
