/*
 * Assembles the app's input side in one heap-allocated object and offers callers a single access
 * object to it. Backends, input sources and window system come first; the feature set is built
 * over them, and the shared runtime over the backends and the features. The finished runtime is
 * then attached to the features, so the two are linked by the time the constructor returns.
 */
#include "Quillmar/Shell/AppInputRuntime.h"

#include "Quillmar/Utilities/Input/InputAssembly.h"
#include "Quillmar/Utilities/Input/UtilityInputFeatureSet.h"
#include "Quillmar/Utilities/Input/UtilitySharedInputRuntime.h"
#include "platform/core/ProcessEnvironment.h"
#include "platform/input/InputBackends.h"
#include "platform/input/InputSources.h"
#include "platform/windows/WindowSystem.h"

namespace quillmar::shell {
namespace {

// All three values come from one reading of the process environment and are passed on as found;
// nothing is chosen between X11 and Wayland here.
platform::WindowSession windowSession() {
    const auto environment = platform::ProcessEnvironment::current();
    return {.display = environment.value("DISPLAY"),
            .sessionType = environment.value("XDG_SESSION_TYPE"),
            .waylandDisplay = environment.value("WAYLAND_DISPLAY")};
}

}  // namespace

// Declared in the order they are built; they go in reverse: the owners' access first, the
// runtime (restoring the key remappings) before the features and systems it rides on.
struct AppInputRuntime::Parts {
    explicit Parts(const AppInputRuntimeNeeds& needs)
        : backends(platform::makeInputBackends(needs.root)),
          inputSources(platform::makeInputSourceSystem(needs.root)),
          windows(platform::makeWindowSystem(needs.root, windowSession())),
          features({
              .mainQueue = needs.mainQueue,
              .queues = needs.queues,
              .clock = needs.clock,
              .events = *backends.events,
              .inputSources = *inputSources,
              .defaults = needs.defaults,
              .windows = *windows,
              .finder = needs.finder,
          }),
          input(utilities::input::assembleInput({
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
          })),
          access(*input.coordinator, features) {
        // The features had to exist first because assembleInput takes them, so they can be given
        // the runtime only here, once every member is built.
        features.attach(*input.runtime);
    }

    platform::InputBackends backends;
    std::unique_ptr<platform::InputSourceSystem> inputSources;
    std::unique_ptr<platform::WindowSystem> windows;
    utilities::input::UtilityInputFeatureSet features;
    utilities::input::InputParts input;
    utilities::input::UtilitySharedInputRuntime access;
};

AppInputRuntime::AppInputRuntime(const AppInputRuntimeNeeds& needs) : parts_(std::make_unique<Parts>(needs)) {}

AppInputRuntime::~AppInputRuntime() = default;

// The reference points into parts_, so it must not be used after this AppInputRuntime is gone.
utilities::input::UtilityInputRuntimeAccess& AppInputRuntime::access() {
    return parts_->access;
}

}  // namespace quillmar::shell
