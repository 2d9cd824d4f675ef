#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/SensorReading.h"
#include "platform/smc/SMCConnection.h"
#include "platform/smc/SMCKeyClient.h"
#include "platform/smc/SMCService.h"
#include "shared/Sensors/PowerSMCInfo.h"
#include "shared/Sensors/SensorMap.h"
#include "shared/Sensors/SensorSample.h"

namespace quillmar::controlcore {

// The app's sensor reader: once a refresh, a fixed list of temperature, fan and power keys
// read over a connection of its own to the SMC, into a cache the readers take under a lock.
// The keys are read in this process rather than through the `smc` tool, one run per key, as
// the daemon does: twenty process starts a second were most of what the app cost while it
// sat idle.
class SMCHelper {
public:
    using SensorMapEntry = shared::SensorMapEntry;

    explicit SMCHelper(platform::SMCService& service);

    static const std::vector<SensorMapEntry>& sensorMap();
    // The map's keys, then "F0Ac", "F1Ac", "PSTR", "PCPC", "ACID".
    static std::vector<std::string> refreshKeys();

    // Reads every key once and replaces the cache; blocks until the SMC has answered or stopped
    // answering (callers stay off the main thread). The connection is opened at the first
    // refresh and again at each one after an open failed, so an SMC that comes up after the
    // app is picked up. A refresh that reads no key leaves the cache as it was.
    void refreshAll();

    double readTemperature() const;               // CPU temperature, 45.0 before any data
    std::int64_t readFanRPM(int fanIndex) const;  // 0 for indexes other than 0 and 1
    std::vector<SensorReading> readAllTemperatures() const;
    shared::PowerSMCInfo readPowerInfo() const;

private:
    platform::SMCService& service_;
    std::mutex passLock_;  // one refresh at a time on the one connection
    std::unique_ptr<platform::SMCConnection> connection_;
    // Each key's size and type as the SMC gave them, asked once per key: a key's information
    // does not change while the SMC answers. Forgotten for a key whose read fails, and for all
    // of them when the SMC stops answering (it may come back as another machine).
    std::map<std::string, platform::SMCKeyClient::Value> keyInfo_;
    mutable std::mutex lock_;
    shared::SensorSample cached_;
};

}  // namespace quillmar::controlcore
