#pragma once

#include <functional>
#include <string>

#include "Quillmar/ControlCore/SleepRuntimeApplyResult.h"

namespace quillmar::power {

// What the sleep page asks of the central state object beyond its sleep settings: the
// prevent-sleep request to the daemon, the virtual clamshell intent and the reconcile that
// puts intents into effect. Main thread.
class SleepPageLink {
public:
    using ApplyCompletion = std::function<void(const controlcore::SleepRuntimeApplyResult&)>;

    virtual ~SleepPageLink() = default;

    // Records the prevent-sleep intent and applies it through the daemon; `completion` runs on
    // the main thread, once.
    virtual void applySleepPreventionUserRequest(bool enabled, ApplyCompletion completion) = 0;
    virtual void setVirtualClamshellUserIntent(bool enabled, const std::string& reason) = 0;
    virtual void reconcileSleepRuntime(const std::string& reason) = 0;
};

}  // namespace quillmar::power
