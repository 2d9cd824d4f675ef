/*
 * Builds the keyboard, alias, pointer and mouse parts over the caller's backends and services,
 * making the keyboard queue first because the keyboard controller is handed it on construction.
 */
#include "Quillmar/Utilities/App/InputPeripheralsAssembly.h"

namespace quillmar::utilities::input {

InputPeripheralParts assembleInputPeripherals(const InputPeripheralNeeds& needs) {
    auto& backends = needs.backends;
    InputPeripheralParts parts;
    parts.keyboardQueue = needs.queues.makeQueue("com.fernhollow.Quillmar.utility-keyboards");
    // The queue sits behind a unique_ptr, so its address does not change when parts is moved out
    // to the caller.
    parts.keyboards = std::make_unique<UtilityKeyboardDeviceController>(
        *backends.inventory, *backends.keyRepeat, *backends.pressHold, *backends.keyboards, needs.defaults,
        needs.bootSession.currentBootSession(), *parts.keyboardQueue);
    parts.aliases = std::make_unique<UtilityPeripheralAliasStore>(needs.defaults);
    parts.pointer =
        std::make_unique<UtilitySystemPointerPreferences>(*backends.pointer, needs.mainQueue, needs.clock, needs.pause);
    parts.mice = std::make_unique<UtilityMouseProfileMonitor>(*backends.mice, needs.clock);
    return parts;
}

}  // namespace quillmar::utilities::input
