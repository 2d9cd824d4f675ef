#pragma once

#include <optional>
#include <string>

#include "daemon/hardware/ChargeSwitches.h"
#include "daemon/hardware/SMCControlling.h"

namespace quillmar::hardware {

// What the charge limiter's vanilla-fallback smoke check needs of the self-test's virtual
// SMC beyond `SMCControlling`: setting its battery side, failing writes of one key, and
// reading the charge limit back.
class BatterySandboxSMC : public SMCControlling {
public:
    virtual void setBatteryState(int limit, const ChargeSwitches& switches) = 0;
    virtual void failNextWrites(const std::string& key, int count) = 0;
    virtual std::optional<int> readBatteryChargeLimit() = 0;
};

}  // namespace quillmar::hardware
