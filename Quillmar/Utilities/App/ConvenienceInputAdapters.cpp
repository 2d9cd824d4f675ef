/*
 * Fits the conveniences to the input runtime and to the X11 file manager helpers. The two hook
 * builders give the runtime one set of calls, backed either by the Finder controllers or by the
 * desktop's window sizes, and a start that fails leaves them as a UtilityInputRuntimeError.
 * AppConvenienceInputRuntime goes the other way: it serves the new-window key from the desktop's
 * key when it was given one, and otherwise from the shared runtime under its own owner. Failures
 * the X11 helpers report later are posted to the main queue.
 */
#include "Quillmar/Utilities/App/ConvenienceInputAdapters.h"

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeController.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"
#include "platform/filemanager/X11FileManagerNewWindowKey.h"
#include "platform/filemanager/X11FileManagerWindowSizes.h"

namespace quillmar::utilities::app {
namespace {

using utilities::conveniences::FinderRenameWatcherError;
using utilities::conveniences::UtilityFinderWindowSizeController;
using utilities::input::UtilityInputRuntimeError;

// A missing permission keeps its own error; every other kind becomes the general operation
// failure.
UtilityInputRuntimeError runtimeError(const FinderRenameWatcherError& error) {
    return error.kind() == FinderRenameWatcherError::Kind::accessibilityPermissionRequired
               ? UtilityInputRuntimeError::accessibilityPermissionRequired()
               : UtilityInputRuntimeError::accessibilityOperationFailed();
}

UtilityInputRuntimeError runtimeError(const UtilityFinderWindowSizeController::Failure& failure) {
    return failure.kind() == UtilityFinderWindowSizeController::Failure::Kind::accessibilityPermissionRequired
               ? UtilityInputRuntimeError::accessibilityPermissionRequired()
               : UtilityInputRuntimeError::finderWindowSizeFailed();
}

}  // namespace

// The checks run from widest to narrowest. Without a desktop nothing is listed, and Wayland
// returns its ten features before the X11 limits are looked at. On X11 with no file manager
// windows and with devices that turn the wheel, the list has three rows: auto rename, remembered
// size and smooth scrolling.
std::vector<std::pair<UtilityBackendFeatureID, const char*>> knownUnavailableReasons(const DesktopLimits& limits) {
    using F = UtilityBackendFeatureID;
    if (!limits.desktop) return {};
    if (limits.wayland) {
        std::vector<std::pair<F, const char*>> reasons;
        for (const auto id : {F::mouseNavigation, F::mouseSmooth, F::mouseReverse, F::mouseHorizontalReverse,
                              F::keyboardFastLanguage, F::keyboardClean, F::keyboardLanguageKey,
                              F::finderWindowSwitcher, F::finderAutoRename, F::finderRememberSize})
            reasons.emplace_back(id, waylandInputUnavailableText);
        return reasons;
    }
    std::vector<std::pair<F, const char*>> reasons{{F::finderAutoRename, renameWatcherUnavailableText}};
    if (!limits.fileManagerWindows) reasons.emplace_back(F::finderRememberSize, windowSizeMemoryUnavailableText);
    if (limits.devicesTurnTheWheel)
        reasons.emplace_back(F::mouseSmooth,
                             utilities::input::UtilityInputRuntimeController::smoothScrollingUnavailable);
    return reasons;
}

// The hooks hold both controllers by reference, so the controllers must outlive them.
utilities::input::UtilityFinderControllerHooks finderControllerHooks(
    utilities::conveniences::UtilityFinderRenameController& rename, UtilityFinderWindowSizeController& windowSize) {
    return {
        .prepareRenameCommit = [&rename] { rename.prepareCommit(); },
        .startRenameWatcher =
            [&rename] {
                try {
                    rename.start();
                } catch (const FinderRenameWatcherError& error) {
                    throw runtimeError(error);
                }
            },
        .startWindowSizeMemory =
            [&windowSize](std::function<void(const std::string&)> failed) {
                // Set before the start, so that a failure reported while starting already has
                // somewhere to go.
                windowSize.onError =
                    [failed = std::move(failed)](const UtilityFinderWindowSizeController::Failure& failure) {
                        failed(failure.what());
                    };
                try {
                    windowSize.start();
                } catch (const UtilityFinderWindowSizeController::Failure& failure) {
                    // The failed start is told by the throw alone; the handler must not stay
                    // behind for a run that never began.
                    windowSize.onError = nullptr;
                    throw runtimeError(failure);
                }
            },
        .stop =
            [&rename, &windowSize] {
                rename.stop();
                windowSize.stop();
                // Cleared after the stop, so a failure reported during it still reaches the
                // handler.
                windowSize.onError = nullptr;
            },
    };
}

utilities::input::UtilityFinderControllerHooks desktopFinderControllerHooks(
    platform::X11FileManagerWindowSizes* windows, platform::DefaultsStore& defaults,
    platform::DispatchQueue& mainQueue) {
    // These refusals stay in place when there are no file manager windows or the build lacks the
    // X11 support. Otherwise only the size memory and the stop are replaced below; the rename
    // watcher refuses either way.
    utilities::input::UtilityFinderControllerHooks hooks{
        .prepareRenameCommit = [] {},
        .startRenameWatcher = [] { throw UtilityInputRuntimeError::unsupported(renameWatcherUnavailableText); },
        .startWindowSizeMemory =
            [](std::function<void(const std::string&)>) {
                throw UtilityInputRuntimeError::unsupported(windowSizeMemoryUnavailableText);
            },
        .stop = [] {},
    };
#ifdef QUILLMAR_FILEMANAGER_X11
    if (!windows) return hooks;
    using Size = platform::X11FileManagerWindowSizes::Size;
    hooks.startWindowSizeMemory = [windows, &defaults, &mainQueue](std::function<void(const std::string&)> failed) {
        // A missing or non-numeric value reads as 0, and a fraction is cut off: 800.7 becomes 800.
        const auto number = [&defaults](const char* key) {
            const auto value = defaults.value(key);
            return value && value->is_number() ? static_cast<int>(value->get<double>()) : 0;
        };
        std::optional<Size> remembered = Size{number(UtilityFinderWindowSizeController::widthKey),
                                              number(UtilityFinderWindowSizeController::heightKey)};
        // A stored pair that isn't a valid size is dropped whole, and the memory starts with
        // nothing remembered.
        if (!platform::X11FileManagerWindowSizes::isValid(*remembered)) remembered.reset();
        const bool started = windows->start(
            remembered,
            {
                .remembered =
                    [&defaults, &mainQueue](Size size) {
                        // The defaults are written on the main queue, whichever thread reports the
                        // size, and must outlive the posted work.
                        mainQueue.async([&defaults, size] {
                            defaults.setValue(UtilityFinderWindowSizeController::widthKey, size.width);
                            defaults.setValue(UtilityFinderWindowSizeController::heightKey, size.height);
                        });
                    },
                .resized = {},
                .failed = [&mainQueue,
                           failed](const std::string& text) { mainQueue.async([failed, text] { failed(text); }); },
            });
        if (!started) throw UtilityInputRuntimeError::unsupported(windowSizeMemoryUnavailableText);
    };
    hooks.stop = [windows] { windows->stop(); };
#else
    (void)windows;
    (void)defaults;
    (void)mainQueue;
#endif
    return hooks;
}

AppConvenienceInputRuntime::~AppConvenienceInputRuntime() {
    // The runtime can outlive this object, so the handler registered under its owner is taken back
    // here.
    runtime_.setErrorHandler(owner, nullptr);
}

bool AppConvenienceInputRuntime::isAccessibilityTrusted(bool) {
    return trusted_();
}

// With a desktop key its running state is the whole answer, and the shared runtime is not asked.
bool AppConvenienceInputRuntime::isConfigurationActive() {
#ifdef QUILLMAR_FILEMANAGER_X11
    if (desktopKey_) return desktopKey_->running();
#endif
    return runtime_.isConfigurationActive(owner);
}

// With the desktop key, `done` runs before this returns and always with false. Through the runtime
// it gets true when the outcome holds a value, which here means a failure.
void AppConvenienceInputRuntime::removeConfiguration(std::function<void(bool failed)> done) {
#ifdef QUILLMAR_FILEMANAGER_X11
    if (desktopKey_) {
        desktopKey_->stop();
        return done(false);
    }
#endif
    runtime_.removeConfigurationFailClosed(
        owner, [done = std::move(done)](const utilities::input::UtilityInputRuntimeAccess::Outcome& outcome) {
            done(outcome.has_value());
        });
}

// Success is a null exception pointer; a refused desktop key arrives as an exception in `done`,
// not as a throw.
void AppConvenienceInputRuntime::setCommandTConfiguration(std::function<void(std::exception_ptr failure)> done) {
#ifdef QUILLMAR_FILEMANAGER_X11
    // The callback copies the pointer to the handler, not the handler itself, so one set after the
    // start is still found.
    if (desktopKey_) {
        // The handler is read when a failure comes, on the main queue, so a later one replaces it.
        const bool started = desktopKey_->start([failed = desktopFailed_, &main = *mainQueue_](const std::string&) {
            // The key's one failure: another program holds it.
            main.async([failed] {
                if (*failed) (*failed)(keyTakenKey);
            });
        });
        if (!started)
            return done(std::make_exception_ptr(UtilityInputRuntimeError::unsupported(newWindowKeyUnavailableText)));
        return done(nullptr);
    }
#endif
    utilities::input::UtilityInputRuntimeConfiguration configuration;
    configuration.finderCommandTOpensWindow = true;
    runtime_.setConfiguration(configuration, owner, std::move(done));
}

// The handler goes to both routes. The desktop key calls it with a text key, the runtime with no
// text at all, since its error is dropped on the way.
void AppConvenienceInputRuntime::setErrorHandler(std::function<void(std::optional<std::string>)> failed) {
    *desktopFailed_ = failed;
    // An empty handler is passed on as null: wrapped in the lambda below it would look set, and
    // calling it would throw.
    if (!failed) {
        runtime_.setErrorHandler(owner, nullptr);
        return;
    }
    runtime_.setErrorHandler(owner,
                             [failed = std::move(failed)](const UtilityInputRuntimeError&) { failed(std::nullopt); });
}

}  // namespace quillmar::utilities::app
