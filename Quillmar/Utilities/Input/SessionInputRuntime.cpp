/*
 * Builds the input runtime over systems it makes itself and owns. The process environment
 * describes the session, the host root and that description yield the backends, input sources and
 * windows, and the feature set is built on those. assembleInput then joins features and backends
 * into the runtime and its coordinator, and the access object wraps the coordinator and features
 * for the owners. Features and runtime need each other, so the link back to the runtime is made
 * last, in the constructor body.
 */
#include "Quillmar/Utilities/Input/SessionInputRuntime.h"

#include "Quillmar/Utilities/Input/InputAssembly.h"
#include "Quillmar/Utilities/Input/UtilityInputFeatureSet.h"
#include "Quillmar/Utilities/Input/UtilitySharedInputRuntime.h"
#include "platform/core/ProcessEnvironment.h"
#include "platform/input/InputBackends.h"
#include "platform/input/InputSources.h"
#include "platform/windows/WindowSystem.h"

namespace quillmar::utilities::input {
namespace {

// Reads the environment anew on each call; Parts calls it once for the windows and once, through
// inputSession, for the backends.
platform::WindowSession windowSession() {
    const auto environment = platform::ProcessEnvironment::current();
    return {.display = environment.value("DISPLAY"),
            .sessionType = environment.value("XDG_SESSION_TYPE"),
            .waylandDisplay = environment.value("WAYLAND_DISPLAY")};
}

// Reuses windowSession so that both systems are chosen from the same three variables. The queue is
// passed by address, so it must outlive the backends.
platform::InputSession inputSession(platform::DispatchQueue& mainQueue) {
    const auto session = windowSession();
    return {.display = session.display,
            .waylandDisplay = session.waylandDisplay,
            .sessionType = session.sessionType,
            .mainQueue = &mainQueue};
}

}  // namespace

// Declared in the order they are built; they go in reverse: the owners' access first, the
// runtime (restoring the key remappings) before the features and systems it rides on.
struct SessionInputRuntime::Parts {
    explicit Parts(const SessionInputRuntimeNeeds& needs)
        : backends(platform::makeInputBackends(needs.root, inputSession(needs.mainQueue))),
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
          })),
          access(*input.coordinator, features) {
        // The features had to exist before the runtime that takes them, so they can learn of it
        // only now.
        features.attach(*input.runtime);
    }

    // Members are initialised in this order whatever the constructor's list says. Moving features
    // above windows, for example, would dereference a pointer not yet set.
    platform::InputBackends backends;
    std::unique_ptr<platform::InputSourceSystem> inputSources;
    std::unique_ptr<platform::WindowSystem> windows;
    UtilityInputFeatureSet features;
    InputParts input;
    UtilitySharedInputRuntime access;
};

SessionInputRuntime::SessionInputRuntime(const SessionInputRuntimeNeeds& needs)
    : parts_(std::make_unique<Parts>(needs)) {}

// Defaulted here because unique_ptr can delete Parts only where the struct is complete.
SessionInputRuntime::~SessionInputRuntime() = default;

// The reference is good only while this object lives.
UtilityInputRuntimeAccess& SessionInputRuntime::access() {
    return parts_->access;
}

}  // namespace quillmar::utilities::input
