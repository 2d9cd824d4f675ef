#pragma once

#include <functional>

#include "daemon/hardware/ChargeLimiterEnvironment.h"
#include "daemon/hardware/ChargeLimiterTestHooks.h"
#include "daemon/hardware/ChargeSwitches.h"

namespace quillmar::hardware {

class SMCControlling;

// The SMC the charge limiter uses at this moment (the self-test's replacement, else the
// machine's), the charge indicator, and the read-backs that confirm the battery switches.
class ChargeSMCAccess {
public:
    ChargeSMCAccess(const ChargeLimiterEnvironment& environment, SMCControlling& machineSMC,
                    const ChargeLimiterTestHooks& hooks)
        : env_(environment), machineSMC_(machineSMC), hooks_(hooks) {}

    SMCControlling& smc() const;
    // The indicator that goes with the switches, through the indicator hook when one is set.
    bool writeIndicator(const ChargeSwitches& switches) const;
    // Both switches read back as expected now.
    bool readsBack(const ChargeSwitches& expected) const;
    // Asks `verified` until it holds or `seconds` of uptime have passed, pausing between tries.
    bool pollUntil(double seconds, const std::function<bool()>& verified) const;
    // The system's state read back within a second (the tool-state hook answers when set).
    bool pollVanilla() const;

private:
    const ChargeLimiterEnvironment& env_;
    SMCControlling& machineSMC_;
    const ChargeLimiterTestHooks& hooks_;
};

}  // namespace quillmar::hardware
