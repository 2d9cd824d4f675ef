#pragma once

#include <functional>
#include <memory>

#include "Quillmar/Utilities/Common/UtilityPeripheralAliasStore.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDeviceController.h"
#include "Quillmar/Utilities/Pointer/UtilityMouseProfileMonitor.h"
#include "Quillmar/Utilities/Pointer/UtilitySystemPointerPreferences.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/QueueFactory.h"
#include "platform/input/BootSession.h"
#include "platform/input/PeripheralBackends.h"

namespace quillmar::utilities::input {

// What the keyboards and mice are built from. Everything referred to outlives the parts.
struct InputPeripheralNeeds {
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    platform::DefaultsStore& defaults;
    const platform::Clock& clock;
    platform::BootSessionSource& bootSession;
    platform::PeripheralBackends& backends;
    std::function<void(platform::Clock::Duration)> pause;  // between checks of the trackpad switch
};

struct InputPeripheralParts {
    std::unique_ptr<UtilityKeyboardDeviceController> keyboards;
    std::unique_ptr<UtilityPeripheralAliasStore> aliases;
    std::unique_ptr<UtilitySystemPointerPreferences> pointer;
    std::unique_ptr<UtilityMouseProfileMonitor> mice;
    // Where the keyboards' news lists the devices; last, so it ends before the keyboards do.
    std::unique_ptr<platform::DispatchQueue> keyboardQueue;
};

// The boot session is read once, here.
InputPeripheralParts assembleInputPeripherals(const InputPeripheralNeeds& needs);

}  // namespace quillmar::utilities::input
