#pragma once

#include "daemon/hardware/SMCHelper.h"
#include "daemon/policy/SleepControl.h"

namespace quillmar::wiring {

// The system's sleep-disabled flag through the sensor helper's `pmset` runs.
class HelperSleepControl final : public policy::SleepControl {
public:
    explicit HelperSleepControl(hardware::SMCHelper& helper) : helper_(helper) {}

    bool setSystemSleepDisabled(bool disabled) override { return helper_.setSystemSleepDisabled(disabled); }
    std::optional<bool> readSystemSleepDisabled() override { return helper_.readSystemSleepDisabled(); }

private:
    hardware::SMCHelper& helper_;
};

}  // namespace quillmar::wiring
