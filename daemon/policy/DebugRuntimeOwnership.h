#pragma once

#include <functional>

#include "platform/core/Clock.h"

namespace quillmar::policy {

// The debug app's claim on the runtime, as far as the policy needs it.
class DebugRuntimeOwnership {
public:
    virtual ~DebugRuntimeOwnership() = default;

    // True while the debug app owns the hardware; its settings are then the ones in use.
    virtual bool debugOwnsHardware() = 0;
    // Ends a debug lease that ran out by `now` (the clock's uptime), calling `handBack` (which
    // returns the hardware to the system's defaults) first; true when it ended one.
    virtual bool expireDebugLeaseIfNeeded(platform::Clock::Duration now, const std::function<bool()>& handBack) = 0;
};

}  // namespace quillmar::policy
