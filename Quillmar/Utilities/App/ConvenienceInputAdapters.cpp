#include "Quillmar/Utilities/App/ConvenienceInputAdapters.h"

#include "Quillmar/Utilities/Input/UtilityInputRuntimeError.h"

namespace quillmar::utilities::app {
namespace {

using utilities::conveniences::FinderRenameWatcherError;
using utilities::conveniences::UtilityFinderWindowSizeController;
using utilities::input::UtilityInputRuntimeError;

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

utilities::input::UtilityFinderControllerHooks finderControllerHooks(
    utilities::conveniences::UtilityFinderRenameController& rename, UtilityFinderWindowSizeController& windowSize,
    bool desktop) {
    if (desktop)
        return {
            .prepareRenameCommit = [] {},
            .startRenameWatcher = [] { throw UtilityInputRuntimeError::unsupported(renameWatcherUnavailableText); },
            .startWindowSizeMemory =
                [](std::function<void(const std::string&)>) {
                    throw UtilityInputRuntimeError::unsupported(windowSizeMemoryUnavailableText);
                },
            .stop = [] {},
        };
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
                windowSize.onError =
                    [failed = std::move(failed)](const UtilityFinderWindowSizeController::Failure& failure) {
                        failed(failure.what());
                    };
                try {
                    windowSize.start();
                } catch (const UtilityFinderWindowSizeController::Failure& failure) {
                    windowSize.onError = nullptr;
                    throw runtimeError(failure);
                }
            },
        .stop =
            [&rename, &windowSize] {
                rename.stop();
                windowSize.stop();
                windowSize.onError = nullptr;
            },
    };
}

AppConvenienceInputRuntime::~AppConvenienceInputRuntime() {
    runtime_.setErrorHandler(owner, nullptr);
}

bool AppConvenienceInputRuntime::isAccessibilityTrusted(bool) {
    return trusted_();
}

void AppConvenienceInputRuntime::setCommandTConfiguration() {
    utilities::input::UtilityInputRuntimeConfiguration configuration;
    configuration.finderCommandTOpensWindow = true;
    runtime_.setConfiguration(configuration, owner);
}

void AppConvenienceInputRuntime::setErrorHandler(std::function<void()> failed) {
    if (!failed) {
        runtime_.setErrorHandler(owner, nullptr);
        return;
    }
    runtime_.setErrorHandler(owner, [failed = std::move(failed)](const UtilityInputRuntimeError&) { failed(); });
}

}  // namespace quillmar::utilities::app
