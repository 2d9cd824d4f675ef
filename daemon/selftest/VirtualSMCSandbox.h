#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/hardware/BatterySandboxSMC.h"
#include "daemon/selftest/VirtualSMCWrite.h"

namespace quillmar::selftest {

// An in-memory SMC for the self-test: keeps the registers the writes would have produced,
// logs every write, flags fan targets that would be unsafe on a real machine (without
// refusing them) and fails writes of a key on request. It touches no hardware.
//
// The fields are public on purpose: a case shapes the sandbox by setting them and judges the
// run by reading them. The smoke run is strictly sequential and components call the sandbox
// only inside calls the harness waits for, so reads take no lock; `lock` guards mutations.
class VirtualSMCSandbox final : public hardware::BatterySandboxSMC {
public:
    static constexpr const char* kUnsafeNegative = "unsafe-negative-rpm";
    static constexpr const char* kUnsafeOverMax = "unsafe-over-max-rpm";
    static constexpr const char* kInjectedFailure = "injected-failure";

    VirtualSMCSandbox() = default;

    bool setFanMode(int fanIndex, bool manual) override;
    bool setFanRPM(int fanIndex, int rpm) override;
    bool setBatteryChargeLimit(int percent) override;
    bool setChargingEnabled(bool enabled) override;
    bool setAdapterDischargeEnabled(bool enabled) override;
    bool setChargeIndicator(std::uint8_t code) override;
    std::optional<bool> readChargingEnabled() override;
    std::optional<bool> readAdapterDischargeEnabled() override;
    std::optional<bool> readFanManual(int fanIndex) override;
    std::optional<int> readFanTargetRPM(int fanIndex) override;
    std::optional<int> readFanCount() override;
    // Every fan reports minFanRPM-maxFanRPM.
    platform::SMCFanRange readFanRange(int fanIndex) override;
    // "CH0B": the single inhibit switch that `FanReadbackOverrideSMC` routes charging to.
    bool setChargeInhibit(bool inhibit);

    // The next max(count, 1) writes of `key` fail; counts add up over calls.
    void failNextWrites(const std::string& key, int count) override;
    // The log records of one key, in log order.
    std::vector<VirtualSMCWrite> writes(const std::string& key);
    // Sets the battery registers directly, as a machine left in that state would show them.
    void setBatteryState(int limit, const hardware::ChargeSwitches& switches) override;
    std::optional<int> readBatteryChargeLimit() override;

    std::mutex lock;
    std::map<std::string, int> failedWriteCounts;
    std::vector<VirtualSMCWrite> writeLog;
    std::vector<std::string> unsafeEvents;
    int fanCount = 2;
    int minFanRPM = 1200;
    int maxFanRPM = 6200;
    int batteryLimit = 100;
    bool chargeInhibit = false;
    bool chargingEnabled = true;
    bool adapterDischargeEnabled = false;
    bool chargeIndicatorGreen = false;
    bool chargingReadbackAvailable = true;
    bool adapterDischargeReadbackAvailable = true;
    std::optional<bool> overrideReadChargingEnabled;
    bool fanCountReadbackAvailable = true;
    std::map<int, std::uint8_t> fanModeRawReadbacks;
    std::map<int, bool> fanModes;
    std::map<int, int> fanTargetRPMs;

private:
    // The one path every write takes: consumes an injected failure and logs the attempt.
    bool record(const std::string& key, const std::string& value, const std::string& note);
    // A write that, once let through, leaves `kept` in `field`.
    template <class Field>
    bool recordAndKeep(const std::string& key, const std::string& value, Field& field, Field kept) {
        if (!record(key, value, "ok")) return false;
        std::lock_guard guard(lock);
        field = kept;
        return true;
    }
};

}  // namespace quillmar::selftest
