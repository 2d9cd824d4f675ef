/*
 * Builds the keep-awake objects and wires them together by reference: the log and queues first,
 * then the shield and the virtual displays, then the controller that uses them, and last the
 * adapter. The sleep settings start out unconnected and answer false until attach points them at
 * the central state object.
 */
#include "Quillmar/KeepAwake/KeepAwakeModule.h"

namespace quillmar::power {

bool KeepAwakeModule::SleepSettings::virtualDisplayEnabled() const {
    // Looked up on every call, so the controller sees the value of that moment; the null test must
    // stay first, as the pointer is empty before attach.
    return sleep != nullptr && sleep->virtualDisplayEnabled.value();
}

bool KeepAwakeModule::SleepSettings::displayKeepAliveEnabled() const {
    return sleep != nullptr && sleep->displayKeepAliveEnabled.value();
}

// Fields are built in the header's order, whatever the order here. The queue pointers are
// dereferenced for later fields, so they must stay declared before the shield and the controller.
KeepAwakeModule::KeepAwakeModule(KeepAwakeServices services)
    : log_({.file = services.debugLog}, services.clock),
      powerQueue_(services.queues.makeQueue("com.quillmar.ui.keep-awake.power")),
      lidQueue_(services.queues.makeQueue("com.quillmar.ui.keep-awake.lid")),
      toolQueue_(services.queues.makeQueue("com.quillmar.ui.keep-awake.tools")),
      shieldSignalQueue_(services.queues.makeQueue("com.quillmar.ui.safety-shield.signal")),
      shield_({.mainQueue = services.mainQueue,
               .signalQueue = *shieldSignalQueue_,
               .displays = services.displays,
               .windows = services.shieldWindows,
               .log = log_,
               .releaseSignalPath = services.releaseSignal}),
      virtualDisplays_(services.displays, services.console),
      keepAwake_({.mainQueue = services.mainQueue,
                  .powerQueue = *powerQueue_,
                  .lidQueue = *lidQueue_,
                  .toolQueue = *toolQueue_,
                  .assertions = services.assertions,
                  .clamshell = services.clamshell,
                  .screenLock = services.screenLock,
                  .processes = services.processes,
                  .defaults = services.defaults,
                  .shield = shield_,
                  .virtualDisplays = virtualDisplays_,
                  .settings = settings_,
                  .log = log_,
                  .console = services.console}),
      runtime_(keepAwake_, virtualDisplays_, shield_) {}

KeepAwakeModule::~KeepAwakeModule() = default;

void KeepAwakeModule::attach(const controlcore::SleepState& sleep) {
    // Only the address is kept, so `sleep` must stay alive while the controller may still read
    // settings.
    settings_.sleep = &sleep;
    keepAwake_.refreshServiceAvailability();
}

}  // namespace quillmar::power
