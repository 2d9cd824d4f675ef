#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeConfiguration.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputSources.h"
#include "Quillmar/Utilities/InputRuntime/UtilityKeyboardCleaningState.h"
#include "Quillmar/Utilities/InputRuntime/UtilityWindowSnapshot.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::utilities::input {

// The shared input runtime as one of its owners (the workbench) reaches it: its configuration
// registered under the owner's name, the runtime's failures and the cleaning lockout's states
// told back, the input sources, the lockout and the window list. Main thread only, but for the
// input sources, which wait on the session and belong on a work queue; failures are
// UtilityInputRuntimeError.
class UtilityInputRuntimeAccess {
public:
    using ErrorHandler = std::function<void(const UtilityInputRuntimeError&)>;
    using CleaningStateHandler = std::function<void(const UtilityKeyboardCleaningState&)>;
    // Success is nothing.
    using Outcome = std::optional<UtilityInputRuntimeError>;
    // Told on the main queue what failed, if anything.
    using Done = std::function<void(std::exception_ptr failure)>;
    using OutcomeDone = std::function<void(const Outcome& outcome)>;

    virtual ~UtilityInputRuntimeAccess() = default;

    // Registers or replaces the owner's configuration and runs the merge of every owner's off
    // the main queue; `done` is told what failed.
    virtual void setConfiguration(const UtilityInputRuntimeConfiguration& configuration, const std::string& owner,
                                  Done done) = 0;
    // The owner's configuration is registered and the merge in force.
    virtual bool isConfigurationActive(const std::string& owner) const = 0;
    // Removes the owner's configuration; when the rest cannot be run the runtime is stopped.
    virtual void removeConfigurationFailClosed(const std::string& owner, OutcomeDone done) = 0;
    // The owner's handler of the runtime's failures, called on the main thread; an empty one
    // removes it.
    virtual void setErrorHandler(const std::string& owner, ErrorHandler handler) = 0;
    // Told every change of the cleaning lockout; an empty one removes it.
    virtual void setCleaningStateHandler(CleaningStateHandler handler) = 0;

    // The keyboard input sources enabled now, in the system's order.
    virtual std::vector<UtilityInputSourceSnapshot> availableInputSources() = 0;
    // The input sources offered for fast switching.
    virtual std::vector<UtilityInputSourceSnapshot> managedInputSources() = 0;
    // Enables exactly these sources and confirms it, or puts the previous ones back and throws.
    virtual void applyInputSourceSelection(const std::set<std::string>& selection) = 0;

    // The keyboard-cleaning lockout: throws eventTapUnavailable when the runtime does not run
    // its hook.
    virtual void startKeyboardCleaning(double countdownSeconds) = 0;
    virtual void stopKeyboardCleaning() = 0;

    // The window list, off the main thread; the completion runs on the main thread.
    virtual void availableWindowsAsync(
        std::function<void(std::vector<UtilityWindowSnapshot> windows, std::exception_ptr failure)> completion) = 0;
    virtual void raiseWindowAsync(const shared::Uuid& id,
                                  std::function<void(std::exception_ptr failure)> completion) = 0;
};

}  // namespace quillmar::utilities::input
