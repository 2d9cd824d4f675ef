#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/SensorReading.h"
#include "platform/core/ProcessRunner.h"
#include "shared/Sensors/PowerSMCInfo.h"
#include "shared/Sensors/SensorMap.h"
#include "shared/Sensors/SensorSample.h"

namespace quillmar::controlcore {

// The app's sensor reader: one run of the installed `smc` tool per refresh for a fixed list
// of temperature, fan and power keys, parsed into a cache the readers take under a lock.
class SMCHelper {
public:
    using SensorMapEntry = shared::SensorMapEntry;

    // `smcPath` is the tool as it runs here (the Mac path "/usr/local/quillmar/smc" resolved
    // through the tool paths).
    SMCHelper(platform::ProcessRunner& runner, std::filesystem::path smcPath);

    static SMCHelper& shared();

    static const std::vector<SensorMapEntry>& sensorMap();
    // The map's keys, then "F0Ac", "F1Ac", "PSTR", "PCPC", "ACID".
    static std::vector<std::string> refreshKeys();

    // Runs the tool once and replaces the cache; blocks until the tool ends or times out
    // (callers stay off the main thread). A run that yields no sample (see SMCSensorRefresh)
    // leaves the cache as it was.
    void refreshAll();

    double readTemperature() const;               // CPU temperature, 45.0 before any data
    std::int64_t readFanRPM(int fanIndex) const;  // 0 for indexes other than 0 and 1
    std::vector<SensorReading> readAllTemperatures() const;
    shared::PowerSMCInfo readPowerInfo() const;

    // Key → value of the tool's output lines ("TB0T  [sp78]  31.25 (bytes 1f 40)").
    static std::map<std::string, double> parseOutput(std::string_view output);

private:
    platform::ProcessRunner& runner_;
    const std::filesystem::path smcPath_;
    mutable std::mutex lock_;
    shared::SensorSample cached_;
};

}  // namespace quillmar::controlcore
