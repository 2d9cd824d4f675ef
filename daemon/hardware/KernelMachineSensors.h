#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/hardware/MachineSensors.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/RecentReading.h"
#include "platform/power/PowerSources.h"
#include "platform/smc/SMCService.h"
#include "shared/Sensors/SensorSample.h"

namespace quillmar::hardware {

// The sensors of the kernel's machine, read in this process through the machine the daemon
// already holds: the SMC keys from one connection opened once (its devices found once, again
// only when the kernel says they changed), the battery from the power sources. No process is
// started per key or per pass, as fancontrol and thinkfan read the same attributes.
class KernelMachineSensors final : public MachineSensors {
public:
    struct Options {
        const platform::Clock* clock = &platform::SystemClock::shared();
        const platform::ConsoleLog* console = &platform::ConsoleLog::standard();
        // How long one battery description answers every caller: the policy tick's interval.
        std::chrono::milliseconds batteryMaxAge{1000};
        // After an open that failed the next waits this long, twice as long after each further
        // one, up to the maximum.
        std::chrono::milliseconds reopenInitialDelay{1000};
        std::chrono::milliseconds reopenMaximumDelay{60'000};
    };

    KernelMachineSensors(platform::SMCService& smc, platform::PowerSources& power);
    KernelMachineSensors(platform::SMCService& smc, platform::PowerSources& power, Options options);

    void refreshAll() override;
    std::vector<SensorReading> readAllTemperatures() const override;
    CPUSensorSnapshot readCPUSensorSnapshot(platform::Clock::Duration uptime) const override;
    int readFanRPM(int fanIndex) const override;
    shared::PowerSMCInfo readPowerInfo() const override;
    // Whole percent from the battery's own capacity, 0-100; absent when it reads anything
    // else. 100 without a battery, as a Mac without one reports it.
    std::optional<int> getBatteryPercentage() override;
    bool hasBattery() override;
    std::optional<bool> batteryPresence() override;

private:
    struct Battery {
        bool answered = false;  // the power sources could be read at all
        bool present = false;
        std::optional<int> percent;
    };
    Battery readBattery();
    void note(const std::string& why);

    platform::SMCService& smc_;
    platform::PowerSources& power_;
    Options options_;

    std::mutex connectionLock_;  // the refresh's connection, opened at its first pass
    std::unique_ptr<platform::SMCConnection> connection_;
    std::optional<platform::Clock::Duration> nextOpen_;  // no open before this after one failed
    platform::Clock::Duration openDelay_;

    mutable std::mutex lock_;
    shared::SensorSample cached_;
    std::optional<platform::Clock::Duration> sampledAt_;
    std::string reported_;  // the last failure said, so a lasting one is said once

    platform::RecentReading<Battery> battery_;
};

}  // namespace quillmar::hardware
