#pragma once

#include <memory>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Input/InputAssembly.h"
#include "Quillmar/Utilities/Input/UtilityInputFeatureSet.h"
#include "Quillmar/Utilities/Input/UtilityKeyboardDeviceController.h"
#include "Quillmar/Utilities/Input/UtilitySharedInputRuntime.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/QueueFactory.h"
#include "platform/input/BootSession.h"
#include "platform/input/HidPeripherals.h"
#include "platform/input/KeyRepeat.h"
#include "platform/input/SimulatedHidKeyMapping.h"
#include "platform/input/SimulatedInputEventSystem.h"
#include "platform/input/SimulatedInputSources.h"
#include "platform/windows/SimulatedWindowSystem.h"
#include "tests/support/TempDir.h"

namespace quillmar::workbench::testing {

// The app's one input runtime and its keyboards over the simulated session, as the workbench
// reaches them: an event system the tests can make refuse its tap, keyboards with services 101
// and 102 whose key mapping can fail, input sources, and keyboards with key repeat.
struct SimulatedWorkbenchInput {
    SimulatedWorkbenchInput(platform::ManualClock& clock, platform::DispatchQueue& mainQueue,
                            platform::DefaultsStore& defaults)
        : logQueue("com.fernhollow.Quillmar.utility-log", clock),
          log(folder.path() / "Logs", logQueue, clock, console.log()),
          queues(clock),
          featureSet({
              .mainQueue = mainQueue,
              .queues = queues,
              .clock = clock,
              .events = events,
              .inputSources = sources,
              .defaults = defaults,
              .windows = windows,
          }),
          parts(utilities::input::assembleInput({
              .mainQueue = mainQueue,
              .queues = queues,
              .defaults = defaults,
              .activityLog = log,
              .clock = clock,
              .console = console.log(),
              .events = events,
              .keyMapping = keyMapping,
              .bootSession = boot,
              .features = featureSet,
          })),
          runtime(*parts.coordinator, featureSet),
          keyboards(inventory, keyRepeat, pressHold, manager, defaults, "boot-1", mainQueue) {
        featureSet.attach(*parts.runtime);
        keyMapping.addService(101);
        keyMapping.addService(102);
    }

    // The runtime's own evidence lines, apart from the model's journal.
    quillmar::testing::TempDir folder;
    platform::CapturedLog console;
    platform::ManualQueue logQueue;
    utilities::UtilityActivityLog log;
    platform::SimulatedHidKeyMapping keyMapping;
    platform::SimulatedInputEventSystem events{&keyMapping};
    platform::SimulatedBootSession boot{"8f0c1b52-7d3e-4a61-9b2f-3c5d6e7f8091"};
    platform::SimulatedInputSourceSystem sources;
    platform::SimulatedWindowSystem windows;
    platform::ManualQueueFactory queues;
    utilities::input::UtilityInputFeatureSet featureSet;
    utilities::input::InputParts parts;
    utilities::input::UtilitySharedInputRuntime runtime;

    platform::SimulatedHidInventory inventory;
    platform::SimulatedKeyRepeat keyRepeat;
    platform::SimulatedPressHold pressHold;
    platform::SimulatedHidDeviceManager manager;
    utilities::input::UtilityKeyboardDeviceController keyboards;
};

}  // namespace quillmar::workbench::testing
