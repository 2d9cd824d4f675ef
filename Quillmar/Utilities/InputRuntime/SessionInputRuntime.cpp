/*
 * Builds the input runtime over backends, input sources and windows that the caller owns. The
 * feature set comes first, assembleInput makes the runtime and coordinator around it, and the
 * access object wraps the result for the owners. The constructor body then ties the features back
 * to the runtime and gives the window switcher its panel.
 */
#include "Quillmar/Utilities/InputRuntime/SessionInputRuntime.h"

#include "Quillmar/Utilities/InputRuntime/InputAssembly.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputFeatureSet.h"
#include "Quillmar/Utilities/InputRuntime/UtilitySharedInputRuntime.h"
#include "platform/windows/WindowSystem.h"

namespace quillmar::utilities::input {

// Declared in the order they are built; they go in reverse: the owners' access first, the
// runtime (restoring the key remappings) before the features and systems it rides on.
struct SessionInputRuntime::Parts {
    // The events, keyMapping and bootSession pointers are dereferenced here, so the backends must
    // arrive filled. With startsOffMain true, configuration changes reach the session on the
    // operation queue, not on the calling thread.
    explicit Parts(const SessionInputRuntimeNeeds& needs)
        : backends(needs.backends),
          inputSources(needs.inputSources),
          windows(needs.windows),
          features({
              .mainQueue = needs.mainQueue,
              .queues = needs.queues,
              .clock = needs.clock,
              .events = *backends.events,
              .inputSources = inputSources,
              .defaults = needs.defaults,
              .windows = windows,
              .beep = needs.beep,
              .finder = needs.finder,
          }),
          input(assembleInput({
              .mainQueue = needs.mainQueue,
              .queues = needs.queues,
              .defaults = needs.defaults,
              .activityLog = needs.activityLog,
              .clock = needs.clock,
              .console = needs.console,
              .events = *backends.events,
              .keyMapping = *backends.keyMapping,
              .bootSession = *backends.bootSession,
              .features = features,
              .scrollDirection = needs.scrollDirection,
              .startsOffMain = true,
          })),
          access(*input.coordinator, features) {
        features.attach(*input.runtime);
        // The panel may be null, which is the default in the needs.
        features.windowSwitcher().setPanel(needs.switcherPanel);
    }

    // These three are references, so destroying Parts leaves the session's systems standing.
    platform::InputBackends& backends;
    platform::InputSourceSystem& inputSources;
    platform::WindowSystem& windows;
    UtilityInputFeatureSet features;
    InputParts input;
    UtilitySharedInputRuntime access;
};

SessionInputRuntime::SessionInputRuntime(const SessionInputRuntimeNeeds& needs)
    : parts_(std::make_unique<Parts>(needs)) {}

SessionInputRuntime::~SessionInputRuntime() = default;

UtilityInputRuntimeAccess& SessionInputRuntime::access() {
    return parts_->access;
}

// Returns the same remapper the runtime works with, so a restore through it acts on the runtime's
// own mapping; the reference ends with this object.
UtilityKeyMappings& SessionInputRuntime::keyMappings() {
    return *parts_->input.keyMappings;
}

}  // namespace quillmar::utilities::input
