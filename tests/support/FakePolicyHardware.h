#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/hardware/BackendPowerSourceInfo.h"
#include "daemon/hardware/CPUSensorSnapshot.h"
#include "daemon/hardware/MemoryPressureSnapshot.h"
#include "daemon/hardware/SSDHealthSnapshot.h"
#include "daemon/hardware/SensorReading.h"
#include "daemon/policy/ChargeControl.h"
#include "daemon/policy/DebugRuntimeOwnership.h"
#include "daemon/policy/FanHardware.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/PowerReadings.h"
#include "daemon/policy/RestoreAlertSink.h"
#include "daemon/policy/SensorSource.h"
#include "daemon/policy/SleepControl.h"
#include "daemon/policy/SystemReadings.h"

namespace quillmar::testing {

// Every reading and control a policy engine uses, in memory. Out of the box it is a machine
// that reports nothing and refuses every write; a test sets the fields it needs, or derives
// and overrides a method where an answer has to follow its own state.
class FakePolicyHardware : public policy::SensorSource,
                           public policy::FanHardware,
                           public policy::PowerReadings,
                           public policy::SystemReadings,
                           public policy::SleepControl,
                           public policy::ChargeControl,
                           public policy::RestoreAlertSink,
                           public policy::DebugRuntimeOwnership {
public:
    // Sensors: a CPU temperature is a verified "TC0P" sample while it is set.
    std::optional<double> cpuTemp;
    std::vector<hardware::SensorReading> temperatures;
    // Fans. Control is allowed only with one or two fans and a verified CPU sensor.
    platform::SMCFanRange fanRange;
    std::map<int, int> fanRPM;  // absent: 0
    std::int64_t fanTargetRPM = 0;
    bool fanControlAllowed = false;
    // Power.
    hardware::BackendPowerSourceInfo powerInfo;
    bool batteryPresent = false;
    std::optional<int> batteryLevel;
    std::optional<double> batteryAmps;
    // The rest of the machine.
    hardware::MemoryPressureSnapshot memory;
    hardware::SSDHealthSnapshot ssd;
    std::optional<double> daemonMemory;
    double requestRate = 0;
    shared::LLMState localModel = shared::LLMState::idle;
    // Sleep: a write that succeeds shows in the read-back.
    bool sleepWriteOK = false;
    std::optional<bool> sleepReadback;
    std::vector<bool> sleepWrites;
    // Charging: every request and release in order; the apply state as set.
    bool chargeOK = false;
    bool chargeVanillaVerified = false;
    ApplyState chargeApply;
    std::vector<hardware::ChargeLimitRequest> chargeRequests;
    std::vector<bool> chargeReleases;  // the `force` of each release
    // Alerts as (severity, message).
    std::vector<std::pair<std::string, std::string>> alerts;
    bool debugOwns = false;

    void refresh() override {}
    hardware::CPUSensorSnapshot cpuSnapshot(platform::Clock::Duration uptime) override {
        if (!cpuTemp) return {};
        return {cpuTemp, "TC0P", uptime, true};
    }
    std::vector<hardware::SensorReading> readings() override { return temperatures; }

    platform::SMCFanRange readFanRange(int) override { return fanRange; }
    int readFanRPM(int fanIndex) override {
        const auto found = fanRPM.find(fanIndex);
        return found == fanRPM.end() ? 0 : found->second;
    }
    std::int64_t currentTargetRPM() override { return fanTargetRPM; }
    bool supportsSafeFanControl(int fanCount, bool cpuSensorVerified) override {
        return fanControlAllowed && (fanCount == 1 || fanCount == 2) && cpuSensorVerified;
    }

    hardware::BackendPowerSourceInfo powerSource() override { return powerInfo; }
    bool hasBattery() override { return batteryPresent; }
    std::optional<int> batteryPercentage() override { return batteryLevel; }
    std::optional<double> batteryAmperage() override { return batteryAmps; }

    hardware::MemoryPressureSnapshot memoryPressure() override { return memory; }
    hardware::SSDHealthSnapshot ssdHealth() override { return ssd; }
    std::optional<double> daemonMemoryMB() override { return daemonMemory; }
    double requestsPerSecond() override { return requestRate; }
    shared::LLMState localModelState() override { return localModel; }

    bool setSystemSleepDisabled(bool disabled) override {
        sleepWrites.push_back(disabled);
        if (sleepWriteOK) sleepReadback = disabled;
        return sleepWriteOK;
    }
    std::optional<bool> readSystemSleepDisabled() override { return sleepReadback; }

    bool enableLimit(const hardware::ChargeLimitRequest& request) override {
        chargeRequests.push_back(request);
        return chargeOK;
    }
    bool disableLimit(bool force) override {
        chargeReleases.push_back(force);
        return chargeOK;
    }
    ApplyState applyState() override { return chargeApply; }
    bool vanillaReadbackIsVerified() override { return chargeVanillaVerified; }

    void enqueueSafeRestoreAlert(const std::string& severity, const std::string&, const std::string& message) override {
        alerts.emplace_back(severity, message);
    }

    bool debugOwnsHardware() override { return debugOwns; }
    bool expireDebugLeaseIfNeeded(platform::Clock::Duration, const std::function<bool()>&) override { return false; }

    // An engine's collaborators with every reading and control taken from here.
    policy::PolicyEngine::Collaborators collaborators(policy::CollisionArbitrator& arbitrator,
                                                      policy::DeadManSwitch& deadManSwitch,
                                                      policy::PolicyEventLog& eventLog, const platform::Clock& clock,
                                                      const platform::ConsoleLog& console) {
        return {.arbitrator = arbitrator,
                .deadManSwitch = deadManSwitch,
                .eventLog = eventLog,
                .sensors = *this,
                .fans = *this,
                .power = *this,
                .system = *this,
                .sleep = *this,
                .charge = *this,
                .alerts = *this,
                .ownership = *this,
                .clock = &clock,
                .console = &console};
    }
};

}  // namespace quillmar::testing
