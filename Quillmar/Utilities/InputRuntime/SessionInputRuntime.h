#pragma once

#include <functional>
#include <memory>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/InputRuntime/UtilityFinderControllerHooks.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeAccess.h"
#include "Quillmar/Utilities/InputRuntime/UtilityKeyMappings.h"
#include "Quillmar/Utilities/InputRuntime/UtilityWindowSwitcher.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/QueueFactory.h"
#include "platform/input/InputBackends.h"
#include "platform/input/InputSources.h"
#include "platform/input/ScrollDirection.h"
#include "platform/windows/WindowSystem.h"

namespace quillmar::utilities::input {

// What the app's input runtime is built from; everything outlives it.
struct SessionInputRuntimeNeeds {
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    platform::DefaultsStore& defaults;
    const platform::Clock& clock;
    const platform::ConsoleLog& console;
    utilities::UtilityActivityLog& activityLog;
    // The session's input systems (the tap, the key remapping, the session its journal is tied to).
    platform::InputBackends& backends;
    platform::InputSourceSystem& inputSources;
    // The session's windows, which the window switcher lists.
    platform::WindowSystem& windows;
    // The file manager's rename watcher and window-size memory, which outlive the runtime.
    UtilityFinderControllerHooks finder{};
    // The window switcher's panel (it outlives the runtime) and the beep when it finds no window;
    // without them the keys still work and nothing is drawn or heard.
    UtilityWindowSwitcherPanel* switcherPanel = nullptr;
    std::function<void()> beep{};
    // Where the devices turn the wheel round (an X session); none where the tap does.
    platform::ScrollDirection* scrollDirection = nullptr;
};

// The app's one input runtime (its tap, the features riding on it, the coordinator of its
// owners) over the input and window systems it is handed.
class SessionInputRuntime {
public:
    explicit SessionInputRuntime(const SessionInputRuntimeNeeds& needs);
    ~SessionInputRuntime();
    SessionInputRuntime(const SessionInputRuntime&) = delete;
    SessionInputRuntime& operator=(const SessionInputRuntime&) = delete;

    // How an owner (the workbench) reaches it.
    UtilityInputRuntimeAccess& access();
    // The keyboards' key remapping, which the quit puts back before the app ends.
    UtilityKeyMappings& keyMappings();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quillmar::utilities::input
