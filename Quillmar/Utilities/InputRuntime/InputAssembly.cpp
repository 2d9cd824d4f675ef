/*
 * Creates the operation queue and key remapper first, then the runtime that uses the remapper,
 * then the coordinator that uses runtime and queue.
 */
#include "Quillmar/Utilities/InputRuntime/InputAssembly.h"

namespace quillmar::utilities::input {

InputParts assembleInput(const InputNeeds& needs) {
    InputParts parts;
    parts.operationQueue = needs.queues.makeQueue(UtilityInputRuntimeCoordinator::operationQueueLabel);
    parts.keyMappings = std::make_unique<UtilityF18Mapping>(
        needs.keyMapping, needs.defaults, needs.bootSession.currentBootSession(), needs.activityLog, needs.console);
    // The runtime refers to the remapper object itself, not to the pointer in parts, so moving
    // parts to the caller leaves that reference valid.
    parts.runtime = std::make_unique<UtilityInputRuntimeController>(UtilityInputRuntimeController::Environment{
        .mainQueue = needs.mainQueue,
        .events = needs.events,
        .keyMappings = *parts.keyMappings,
        .features = needs.features,
        .defaults = needs.defaults,
        .activityLog = needs.activityLog,
        .clock = needs.clock,
        .scrollDirection = needs.scrollDirection,
    });
    // The three empty braces pass default-constructed values; only startsOffMain is chosen by the
    // caller.
    parts.coordinator = std::make_unique<UtilityInputRuntimeCoordinator>(
        *parts.runtime, needs.mainQueue, *parts.operationQueue, UtilityInputRuntimeCoordinator::StartConfiguration{},
        UtilityInputRuntimeCoordinator::AvailableWindows{}, UtilityInputRuntimeCoordinator::RaiseWindow{},
        needs.startsOffMain);
    return parts;
}

}  // namespace quillmar::utilities::input
