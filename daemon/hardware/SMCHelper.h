#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/hardware/CPUSensorSnapshot.h"
#include "daemon/hardware/MachineSensors.h"
#include "daemon/hardware/SensorReading.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/RecentReading.h"
#include "platform/core/ToolPaths.h"
#include "platform/sysinfo/Sysctl.h"
#include "shared/Sensors/PowerSMCInfo.h"
#include "shared/Sensors/SensorMap.h"
#include "shared/Sensors/SensorSample.h"

namespace quillmar::hardware {

// The daemon's read side for temperatures, fan speeds and power figures (one run of the
// installed `smc` tool per refresh, cached for every reader), for the battery level and
// presence, and its switch for the system's sleep-disable flag (both through `pmset`).
// Every tool runs with argv and a time-out, so a hung tool delays a caller by the time-out
// at most. Nothing here throws or reports an error; a reading that failed is unknown.
class SMCHelper final : public MachineSensors {
public:
    using SensorMapEntry = shared::SensorMapEntry;
    using SleepWriter = std::function<bool(bool disabled)>;
    using SleepReader = std::function<std::optional<bool>()>;

    struct Options {
        // Resolves the tool's Mac path for the shell that runs it once per key; the composition
        // root gives the daemon's host root.
        platform::ToolPaths tools{platform::HostRoot("/")};
        const platform::Clock* clock = &platform::SystemClock::shared();
        const platform::ConsoleLog* console = &platform::ConsoleLog::standard();
        // One refresh reads 20 keys; well within this on any machine that answers at all.
        std::chrono::milliseconds smcTimeout{4000};
        std::chrono::milliseconds pmsetTimeout{3000};
        // How long one "pmset -g batt" report answers every caller: the policy tick's interval,
        // so the tick, the charge limiter and the socket's status replies share one run a tick.
        std::chrono::milliseconds batteryReportMaxAge{1000};
        // A read-only tool that ignores the polite stop gets little more time.
        std::chrono::milliseconds terminationGrace{500};
    };

    static constexpr const char* kSmcPath = "/usr/local/quillmar/smc";
    static constexpr const char* kPmsetPath = "/usr/bin/pmset";

    SMCHelper(platform::ProcessRunner& runner, platform::Sysctl& sysctl);
    SMCHelper(platform::ProcessRunner& runner, platform::Sysctl& sysctl, Options options);

    static const std::vector<SensorMapEntry>& sensorMap();
    // The map's keys, then "F0Ac", "F1Ac", "PSTR", "PCPC", "ACID".
    static std::vector<std::string> refreshKeys();

    // Runs the tool once for all keys and replaces the caches. A run that cannot start, times
    // out, or prints nothing usable keeps the previous caches and their sample time, so the
    // CPU snapshot goes stale instead of showing a fresh sample with fans at 0 RPM.
    void refreshAll() override;

    // The injected readings when set, else those of the last refresh.
    std::vector<SensorReading> readAllTemperatures() const override;
    // Verified when the sample is 0-10 s old and has a CPU reading strictly between 0 and 120.
    CPUSensorSnapshot readCPUSensorSnapshot(platform::Clock::Duration uptime) const override;
    CPUSensorSnapshot readCPUSensorSnapshot() const;
    // Fan 0, or fan 1 for any other index; 0 when unknown.
    int readFanRPM(int fanIndex) const override;
    shared::PowerSMCInfo readPowerInfo() const override;

    // Percent of charge; 100 on a Mac without a battery; absent when it could not be read.
    // Both come from the newest battery report when it is younger than batteryReportMaxAge,
    // else from a new one; callers that ask while it runs wait for it and share it.
    std::optional<int> getBatteryPercentage() override;
    bool hasBattery() override;
    std::optional<bool> batteryPresence() override;
    // Sets the flag and answers whether the readback confirms it.
    bool setSystemSleepDisabled(bool disabled);
    std::optional<bool> readSystemSleepDisabled();
    // The kernel's "hw.model"; "unknown" when it cannot be read.
    std::string modelIdentifier();

    // --- Self-test hooks (in-process only)

    // Until reset: the given level (clamped to 0-100) and two battery cells at `batteryTemp`.
    void setBatteryStateForTesting(int percent, double batteryTemp);
    // Until reset: one CPU reading in place of any earlier injected one, sampled at `now`.
    void setCPUSensorForTesting(double temperature, const std::string& key, platform::Clock::Duration sampledAt);
    void resetBatteryStateForTesting();
    // Replace the pmset writer and reader of the sleep flag; an empty function removes it.
    void setSystemSleepWriterOverride(SleepWriter writer);
    void setSystemSleepReaderOverride(SleepReader reader);

    // The smc tool's Mac path.
    const std::string& smcPath() const { return smcPath_; }

private:
    // Why a reading failed, printed only when the reason changes so a tool that stays broken
    // does not fill the log once a second.
    void noteFailure(const std::string& topic, const std::string& why);
    void clearFailure(const std::string& topic);
    platform::ProcessResult runPmset(std::vector<std::string> arguments) const;
    static std::string describeFailure(const platform::ProcessResult& result);

    platform::ProcessRunner& runner_;
    platform::Sysctl& sysctl_;
    Options options_;
    const std::string smcPath_ = kSmcPath;

    mutable std::mutex lock_;
    shared::SensorSample cached_;
    std::optional<platform::Clock::Duration> cachedCPUSampledAt_;
    std::optional<int> testingBatteryPercentage_;
    std::optional<std::vector<SensorReading>> testingReadings_;
    std::optional<platform::Clock::Duration> testingCPUSampledAt_;
    SleepWriter systemSleepWriterOverride_;
    SleepReader systemSleepReaderOverride_;
    std::map<std::string, std::string> reportedFailures_;

    // "pmset -g batt", run at most once per batteryReportMaxAge; callers that ask while it
    // runs wait for it and share it. `lock_` is never held meanwhile.
    platform::RecentReading<platform::ProcessResult> batteryReport_;
};

}  // namespace quillmar::hardware
