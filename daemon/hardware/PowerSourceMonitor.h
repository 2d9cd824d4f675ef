#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "daemon/hardware/BackendPowerSourceInfo.h"
#include "daemon/hardware/MachineSensors.h"
#include "platform/power/PowerSources.h"

namespace quillmar::hardware {

// Describes the battery and the adapter at the moment of each call: the system's
// power-source information, asked afresh, plus the sensor helper's latest power figures and
// battery temperatures. What it made of the last description is kept for as long as the
// sources hand back that very description (a battery at rest reads the same second after
// second), so it is not made again.
class PowerSourceMonitor {
public:
    PowerSourceMonitor(platform::PowerSources& sources, MachineSensors& sensors);

    // Never fails; missing data becomes absent fields.
    BackendPowerSourceInfo read();

private:
    // Mean of the battery sensors strictly between 0 and 120 °C.
    std::optional<double> readBatteryTemperature() const;

    // The fields the first source's description gives, the rest left absent.
    static BackendPowerSourceInfo describe(const std::vector<nlohmann::json>& descriptions);

    platform::PowerSources& sources_;
    MachineSensors& sensors_;
    std::mutex lock_;
    std::shared_ptr<const std::vector<nlohmann::json>> describedFrom_;
    BackendPowerSourceInfo described_;
};

}  // namespace quillmar::hardware
