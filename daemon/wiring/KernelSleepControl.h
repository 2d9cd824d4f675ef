#pragma once

#include <optional>

#include "daemon/policy/SleepControl.h"

namespace quillmar::wiring {

// The kernel's machine keeps no system-wide sleep-disable setting (sleep is held off only
// while a program holds logind's inhibitor), as the installed `pmset` also answers there: the
// setting reads off, turning it off holds, turning it on is refused. Answered in this process,
// so a return to the machine's defaults starts no tool and waits for none.
class KernelSleepControl final : public policy::SleepControl {
public:
    bool setSystemSleepDisabled(bool disabled) override { return !disabled; }
    std::optional<bool> readSystemSleepDisabled() override { return false; }
};

}  // namespace quillmar::wiring
