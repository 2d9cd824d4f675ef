#pragma once

#include <cstdint>
#include <optional>

#include "Quillmar/ControlCore/PowerSourceInfo.h"

namespace quillmar::power {

// The battery as the sleep page reads it. Reads may run a tool, so they run off the
// interface's thread.
class SleepBatteryReader {
public:
    virtual ~SleepBatteryReader() = default;

    virtual controlcore::PowerSourceInfo readChargeSnapshot() = 0;
    // The charge in percent from the power sources, else from pmset; nothing when neither tells.
    virtual std::optional<std::int64_t> batteryLevel() = 0;
};

}  // namespace quillmar::power
