#pragma once

#include <optional>

#include "daemon/hardware/BackendPowerSourceInfo.h"
#include "daemon/hardware/MachineSensors.h"
#include "platform/power/PowerSources.h"

namespace quillmar::hardware {

// Describes the battery and the adapter at the moment of each call: the system's
// power-source information, asked afresh, plus the sensor helper's latest power figures and
// battery temperatures. Keeps no state of its own.
class PowerSourceMonitor {
public:
    PowerSourceMonitor(platform::PowerSources& sources, MachineSensors& sensors);

    // Never fails; missing data becomes absent fields.
    BackendPowerSourceInfo read();

private:
    // Mean of the battery sensors strictly between 0 and 120 °C.
    std::optional<double> readBatteryTemperature() const;

    platform::PowerSources& sources_;
    MachineSensors& sensors_;
};

}  // namespace quillmar::hardware
