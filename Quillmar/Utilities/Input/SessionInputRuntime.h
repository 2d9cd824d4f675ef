#pragma once

#include <memory>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Input/UtilityFinderControllerHooks.h"
#include "Quillmar/Utilities/Input/UtilityInputRuntimeAccess.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"
#include "platform/core/QueueFactory.h"
#include "platform/input/ScrollDirection.h"

namespace quillmar::utilities::input {

// What the app's input runtime is built from; everything outlives it.
struct SessionInputRuntimeNeeds {
    const platform::HostRoot& root;
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    platform::DefaultsStore& defaults;
    const platform::Clock& clock;
    const platform::ConsoleLog& console;
    utilities::UtilityActivityLog& activityLog;
    // The file manager's rename watcher and window-size memory, which outlive the runtime.
    UtilityFinderControllerHooks finder{};
    // Where the devices turn the wheel round (an X session); none where the tap does.
    platform::ScrollDirection* scrollDirection = nullptr;
};

// The app's one input runtime (its tap, the features riding on it, the coordinator of its
// owners) over the input and window systems this host root gives: at "/" the X server's in an
// X session, refused (and its features reporting so) on Wayland; below a private root the
// demo's simulated session.
class SessionInputRuntime {
public:
    explicit SessionInputRuntime(const SessionInputRuntimeNeeds& needs);
    ~SessionInputRuntime();
    SessionInputRuntime(const SessionInputRuntime&) = delete;
    SessionInputRuntime& operator=(const SessionInputRuntime&) = delete;

    // How an owner (the workbench) reaches it.
    UtilityInputRuntimeAccess& access();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quillmar::utilities::input
