#pragma once

#include <memory>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/InputRuntime/UtilityF18Mapping.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeController.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeCoordinator.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeFeatures.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/QueueFactory.h"
#include "platform/input/InputBackends.h"

namespace quillmar::utilities::input {

// What the input runtime is built from. Everything referred to outlives the parts.
struct InputNeeds {
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    platform::DefaultsStore& defaults;
    UtilityActivityLog& activityLog;
    const platform::Clock& clock;
    const platform::ConsoleLog& console;
    platform::InputEventSystem& events;
    platform::HidKeyMappingProperty& keyMapping;
    platform::BootSessionSource& bootSession;
    UtilityInputRuntimeFeatures& features;
    platform::ScrollDirection* scrollDirection = nullptr;  // none: the tap turns the wheel
    // Whether a change of configuration reaches the session on the operation queue (the app,
    // whose main queue is the GUI thread's), or at once on the caller's thread.
    bool startsOffMain = false;
};

// The one input runtime and its coordinator. The operation queue stops first (its window work
// reaches the runtime), then the coordinator, then the runtime (which restores the key
// remappings as it goes), then the remapper.
struct InputParts {
    std::unique_ptr<UtilityF18Mapping> keyMappings;
    std::unique_ptr<UtilityInputRuntimeController> runtime;
    std::unique_ptr<UtilityInputRuntimeCoordinator> coordinator;
    std::unique_ptr<platform::DispatchQueue> operationQueue;
};

// The boot session is read once, here.
InputParts assembleInput(const InputNeeds& needs);

}  // namespace quillmar::utilities::input
