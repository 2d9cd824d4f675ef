#pragma once

#include <memory>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/InputRuntime/InputAssembly.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputFeatureSet.h"
#include "Quillmar/Utilities/InputRuntime/UtilitySharedInputRuntime.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDeviceController.h"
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

// Hooks that call the file manager's controllers a suite hands in later (`target`), and that
// refuse to start, as absent ones do, until it has.
inline utilities::input::UtilityFinderControllerHooks forwardedFinderHooks(
    const utilities::input::UtilityFinderControllerHooks& target) {
    const auto missing = [] {
        return utilities::input::UtilityInputRuntimeError::unsupported("No file manager controllers in this test.");
    };
    return {
        .prepareRenameCommit =
            [&target] {
                if (target.prepareRenameCommit) target.prepareRenameCommit();
            },
        .startRenameWatcher =
            [&target, missing] {
                if (!target.startRenameWatcher) throw missing();
                target.startRenameWatcher();
            },
        .startWindowSizeMemory =
            [&target, missing](std::function<void(const std::string&)> failed) {
                if (!target.startWindowSizeMemory) throw missing();
                target.startWindowSizeMemory(std::move(failed));
            },
        .stop =
            [&target] {
                if (target.stop) target.stop();
            },
    };
}

// The app's one input runtime and its keyboards over the simulated session, as the workbench
// reaches them: an event system the tests can make refuse its tap, keyboards with services 101
// and 102 whose key mapping can fail, input sources, and keyboards with key repeat, reached
// through the GUI-thread guard.
struct SimulatedWorkbenchInput {
    // The keyboards list the devices their news brings on `keyboardQueue`.
    SimulatedWorkbenchInput(platform::ManualClock& clock, platform::DispatchQueue& mainQueue,
                            platform::DefaultsStore& defaults, platform::DispatchQueue& keyboardQueue)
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
              .finder = forwardedFinderHooks(finderHooks),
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
          keyboards(inventory, keyRepeat, pressHold, manager, defaults, "boot-1", keyboardQueue) {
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
    // The file manager's controllers, where a suite hands them in; emptied before they go.
    utilities::input::UtilityFinderControllerHooks finderHooks;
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
