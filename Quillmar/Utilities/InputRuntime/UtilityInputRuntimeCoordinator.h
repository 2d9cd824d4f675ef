#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeConfiguration.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeController.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"
#include "Quillmar/Utilities/InputRuntime/UtilityWindowSnapshot.h"
#include "platform/core/DispatchQueue.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::utilities::input {

// Several parts of the app (the workbench as "utility-workbench", the conveniences as
// "convenience") each want input features, but there is one runtime. The coordinator keeps one
// configuration per owner, runs their merge, and when a change cannot be applied puts the
// previous state back; when even that fails it stops everything and tells the owners.
// Configuration calls on the main thread only. Their work reaches the session on the operation
// queue and their answers come back on the main queue, one change at a time in the order they
// were asked for.
class UtilityInputRuntimeCoordinator {
public:
    // Throws what failed.
    using StartConfiguration = std::function<void(const UtilityInputRuntimeConfiguration&)>;
    using AvailableWindows = std::function<std::vector<UtilityWindowSnapshot>()>;
    using RaiseWindow = std::function<void(const shared::Uuid&)>;
    using ErrorHandler = std::function<void(const UtilityInputRuntimeError&)>;
    // Success is nothing.
    using Outcome = std::optional<UtilityInputRuntimeError>;
    // Told on the main queue what failed, if anything.
    using Done = std::function<void(std::exception_ptr failure)>;
    using OutcomeDone = std::function<void(const Outcome& outcome)>;

    static constexpr const char* operationQueueLabel = "com.fernhollow.Quillmar.utility-input-runtime.operations";

    // The three operations default to the runtime's own; a start handed in runs whole on the
    // main queue. `operationQueue` (serial) runs the window operations and, when
    // `startsOffMain`, the runtime's steps that reach the session (else every change runs at
    // once, on the caller's thread); results come back on `mainQueue`. All of them outlive the
    // coordinator.
    UtilityInputRuntimeCoordinator(UtilityInputRuntimeController& runtime, platform::DispatchQueue& mainQueue,
                                   platform::DispatchQueue& operationQueue, StartConfiguration startConfiguration = {},
                                   AvailableWindows availableWindows = {}, RaiseWindow raiseWindow = {},
                                   bool startsOffMain = false);
    ~UtilityInputRuntimeCoordinator();

    UtilityInputRuntimeCoordinator(const UtilityInputRuntimeCoordinator&) = delete;
    UtilityInputRuntimeCoordinator& operator=(const UtilityInputRuntimeCoordinator&) = delete;

    // Registers or replaces the owner's configuration at once and brings the runtime in line.
    // `done` gets what the runtime threw when the previous state could be put back, else
    // configurationRestoreFailed.
    void setConfiguration(const UtilityInputRuntimeConfiguration& configuration, const std::string& owner, Done done);
    void removeConfiguration(const std::string& owner, OutcomeDone done);
    // As removeConfiguration, and when that cannot be applied the owner is dropped anyway and
    // the whole runtime is stopped.
    void removeConfigurationFailClosed(const std::string& owner, OutcomeDone done);
    // The owner's record is registered and in force (false while a change is on its way).
    bool isConfigurationActive(const std::string& owner) const;

    UtilityInputRuntimeConfiguration mergedConfiguration() const;
    const std::optional<UtilityInputRuntimeConfiguration>& activeConfiguration() const { return activeConfiguration_; }
    const std::map<std::string, UtilityInputRuntimeConfiguration>& configurations() const { return configurations_; }
    UtilityInputRuntimeController& runtime() { return runtime_; }

    // The window operations, run on the operation queue; the completion gets the list or the
    // failure on the main queue.
    void availableWindowsAsync(
        std::function<void(std::vector<UtilityWindowSnapshot> windows, std::exception_ptr failure)> completion);
    void raiseWindowAsync(const shared::Uuid& id, std::function<void(std::exception_ptr failure)> completion);

    // How owners hear of failures; an owner registers by writing its own entry.
    std::map<std::string, ErrorHandler> errorHandlers;

private:
    // Changes wait for the one before them to be answered.
    void enqueue(std::function<void()> change);
    void finished();
    void startMerged(const UtilityInputRuntimeConfiguration& merged, Done done);
    void removeNow(const std::string& owner, OutcomeDone done);
    void fanOut(const UtilityInputRuntimeError& error);

    UtilityInputRuntimeController& runtime_;
    platform::DispatchQueue& mainQueue_;
    platform::DispatchQueue& operationQueue_;
    StartConfiguration startConfiguration_;
    AvailableWindows availableWindowsOperation_;
    RaiseWindow raiseWindowOperation_;
    std::map<std::string, UtilityInputRuntimeConfiguration> configurations_;
    std::optional<UtilityInputRuntimeConfiguration> activeConfiguration_;
    platform::DispatchQueue* sessionQueue_ = nullptr;  // none: every change at once
    std::deque<std::function<void()>> waiting_;
    bool changing_ = false;
    base::WeakAnchor<UtilityInputRuntimeCoordinator> anchor_{this};
};

}  // namespace quillmar::utilities::input
