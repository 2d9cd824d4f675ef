/*
 * Builds the input features, gives them their queues and connects them to the runtime through
 * callbacks. The runtime is attached after construction, so the callbacks test the pointer first
 * and until then do nothing or answer false. Calls for windows go to the window list, and those
 * for the file manager go to hooks that may be empty.
 */
#include "Quillmar/Utilities/InputRuntime/UtilityInputFeatureSet.h"

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeController.h"

namespace quillmar::utilities::input {

namespace {

UtilityInputRuntimeError finderUnavailable() {
    return UtilityInputRuntimeError::unsupported(std::string(UtilityInputFeatureSet::fileManagerUnavailableText));
}

}  // namespace

// The argument is moved into environment_, the first member, so the later initializers must read
// the member. Members are initialized in the order of their declaration, which puts both queues
// before the features that take references to them.
UtilityInputFeatureSet::UtilityInputFeatureSet(Environment environment)
    : environment_(std::move(environment)),
      inputSources_(environment_.inputSources, environment_.events, environment_.defaults),
      lockout_(UtilityKeyboardCleaningLockout::Environment{
          .mainQueue = environment_.mainQueue,
          .clock = environment_.clock,
          .mayStart =
              [this] {
                  // Cleaning needs an attached runtime, the setting switched on and an installed
                  // tap; without one of them the start is refused.
                  return runtime_ && runtime_->configuration().keyboardCleaning && runtime_->eventTapInstalled();
              },
          .lockoutWillBegin = [this] { cancelWindowSwitcher(); },
          .report =
              [this](const UtilityKeyboardCleaningState& state) {
                  // Where the tap does not see every key by itself, the lockout takes the whole
                  // keyboard while it lasts.
                  if (runtime_ && state.phase != UtilityKeyboardCleaningState::Phase::preparing)
                      runtime_->lockKeyboard(state.phase == UtilityKeyboardCleaningState::Phase::active);
                  // The listener hears of the new state after the keyboard lock has been adjusted.
                  // While preparing, the lock is left as it was; any phase other than active then
                  // releases it.
                  if (runtime_ && runtime_->onCleaningStateChanged) runtime_->onCleaningStateChanged(state);
              },
      }),
      windowList_(environment_.windows),
      switcherQueue_(environment_.queues.makeQueue(UtilityWindowSwitcher::queueLabel)),
      switcher_(UtilityWindowSwitcher::Environment{
          .mainQueue = environment_.mainQueue,
          .switcherQueue = *switcherQueue_,
          .windows = windowList_,
          .enabled = [this] { return runtime_ && runtime_->configuration().windowSwitcher; },
          .report =
              [this](const UtilityInputRuntimeError& error) {
                  if (runtime_ && runtime_->onError) runtime_->onError(error);
              },
          .beep = environment_.beep,
      }),
      finderCommandQueue_(environment_.queues.makeQueue(UtilityFinderCommandT::queueLabel)),
      finderCommandT_(UtilityFinderCommandT::Environment{
          .mainQueue = environment_.mainQueue,
          .workQueue = *finderCommandQueue_,
          .enabled = [this] { return runtime_ && runtime_->configuration().finderCommandTOpensWindow; },
          .postKey = [this](std::uint16_t keyCode,
                            std::uint64_t flags) { return runtime_ && runtime_->postKey(keyCode, flags); },
          .report =
              [this](const UtilityInputRuntimeError& error) {
                  if (runtime_ && runtime_->onError) runtime_->onError(error);
              },
      }) {}

UtilityInputFeatureSet::~UtilityInputFeatureSet() {
    // The switcher's jobs reach the window list: they stop before it goes.
    switcherQueue_.reset();
    // Members are destroyed in reverse order, so without this reset the Command-T hook would go
    // before the queue that runs its jobs.
    finderCommandQueue_.reset();
}

void UtilityInputFeatureSet::attach(UtilityInputRuntimeController& runtime) {
    // The runtime is not owned: it has to stay alive for as long as the features may call back.
    runtime_ = &runtime;
    inputSources_.attach(runtime);
}

void UtilityInputFeatureSet::forgetWindows() {
    windowList_.forgetWindows();
}
std::vector<UtilityWindowSnapshot> UtilityInputFeatureSet::availableWindows() {
    return windowList_.availableWindows();
}
void UtilityInputFeatureSet::raiseWindow(const shared::Uuid& id) {
    windowList_.raiseWindow(id);
}

void UtilityInputFeatureSet::prepareFinderRenameCommit() {
    // Preparing is optional, so an empty hook is skipped here, whereas the two starts throw.
    if (environment_.finder.prepareRenameCommit) environment_.finder.prepareRenameCommit();
}
void UtilityInputFeatureSet::startFinderRenameWatcher() {
    // Calling an empty std::function would throw std::bad_function_call; this check gives the
    // caller a runtime error with a readable text instead.
    if (!environment_.finder.startRenameWatcher) throw finderUnavailable();
    environment_.finder.startRenameWatcher();
}
void UtilityInputFeatureSet::startFinderWindowSizeMemory(std::function<void(const std::string&)> onFailure) {
    if (!environment_.finder.startWindowSizeMemory) throw finderUnavailable();
    environment_.finder.startWindowSizeMemory(std::move(onFailure));
}
void UtilityInputFeatureSet::stopFinderControllers() {
    // Stopping tolerates an empty hook, so a teardown works even if no controllers were handed in.
    if (environment_.finder.stop) environment_.finder.stop();
}

}  // namespace quillmar::utilities::input
