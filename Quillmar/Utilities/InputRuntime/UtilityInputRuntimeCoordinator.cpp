#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeCoordinator.h"

namespace quillmar::utilities::input {

UtilityInputRuntimeCoordinator::UtilityInputRuntimeCoordinator(
    UtilityInputRuntimeController& runtime, platform::DispatchQueue& mainQueue, platform::DispatchQueue& operationQueue,
    StartConfiguration startConfiguration, AvailableWindows availableWindows, RaiseWindow raiseWindow)
    : runtime_(runtime),
      mainQueue_(mainQueue),
      operationQueue_(operationQueue),
      startConfiguration_(startConfiguration ? std::move(startConfiguration)
                                             : StartConfiguration([&runtime](const auto& c) { runtime.start(c); })),
      availableWindowsOperation_(availableWindows ? std::move(availableWindows) : AvailableWindows([&runtime] {
          return runtime.availableWindows();
      })),
      raiseWindowOperation_(raiseWindow ? std::move(raiseWindow) : RaiseWindow([&runtime](const shared::Uuid& id) {
          runtime.raiseWindow(id);
      })) {
    runtime_.onError = [weak = anchor_.weak(), &mainQueue](const UtilityInputRuntimeError& error) {
        mainQueue.async([weak, error] {
            base::WeakAnchor<UtilityInputRuntimeCoordinator>::with(weak, [&](auto& self) { self.fanOut(error); });
        });
    };
}

UtilityInputRuntimeCoordinator::~UtilityInputRuntimeCoordinator() {
    runtime_.onError = nullptr;
}

UtilityInputRuntimeConfiguration UtilityInputRuntimeCoordinator::mergedConfiguration() const {
    return input::mergedConfiguration(configurations_);
}

void UtilityInputRuntimeCoordinator::startMerged(const UtilityInputRuntimeConfiguration& merged) {
    startConfiguration_(merged);
    activeConfiguration_ = merged;
}

void UtilityInputRuntimeCoordinator::setConfiguration(const UtilityInputRuntimeConfiguration& configuration,
                                                      const std::string& owner) {
    std::optional<UtilityInputRuntimeConfiguration> previous;
    if (auto found = configurations_.find(owner); found != configurations_.end()) previous = found->second;
    const auto before = mergedConfiguration();
    configurations_[owner] = configuration;
    const auto after = mergedConfiguration();
    if (after == before && activeConfiguration_ == after) return;

    std::exception_ptr firstFailure;
    try {
        startMerged(after);
        return;
    } catch (...) {
        firstFailure = std::current_exception();
    }
    if (previous)
        configurations_[owner] = *previous;
    else
        configurations_.erase(owner);
    try {
        startMerged(before);
    } catch (...) {
        activeConfiguration_.reset();
        throw UtilityInputRuntimeError::configurationRestoreFailed();
    }
    std::rethrow_exception(firstFailure);
}

UtilityInputRuntimeCoordinator::Outcome UtilityInputRuntimeCoordinator::removeConfiguration(const std::string& owner) {
    const auto found = configurations_.find(owner);
    if (found == configurations_.end()) return std::nullopt;
    const auto saved = found->second;
    configurations_.erase(found);

    std::exception_ptr firstFailure;
    try {
        startMerged(mergedConfiguration());
        return std::nullopt;
    } catch (...) {
        firstFailure = std::current_exception();
    }
    configurations_[owner] = saved;
    try {
        startMerged(mergedConfiguration());
    } catch (...) {
        activeConfiguration_.reset();
        const auto restoreFailed = UtilityInputRuntimeError::configurationRestoreFailed();
        const auto handlers = errorHandlers;
        for (const auto& [name, handler] : handlers)
            if (handler) handler(restoreFailed);
        return restoreFailed;
    }
    // A failure that is not the runtime's own is reported as the tap's.
    UtilityInputRuntimeError reported = UtilityInputRuntimeError::eventTapUnavailable();
    try {
        std::rethrow_exception(firstFailure);
    } catch (const UtilityInputRuntimeError& error) {
        reported = error;
    } catch (...) {
    }
    if (auto handler = errorHandlers.find(owner); handler != errorHandlers.end() && handler->second) {
        const auto call = handler->second;
        call(reported);
    }
    return reported;
}

UtilityInputRuntimeCoordinator::Outcome UtilityInputRuntimeCoordinator::removeConfigurationFailClosed(
    const std::string& owner) {
    auto outcome = removeConfiguration(owner);
    if (!outcome) return outcome;
    configurations_.erase(owner);
    runtime_.failClosedTeardown();
    activeConfiguration_.reset();
    return outcome;
}

bool UtilityInputRuntimeCoordinator::isConfigurationActive(const std::string& owner) const {
    return configurations_.contains(owner) && activeConfiguration_ && *activeConfiguration_ == mergedConfiguration();
}

void UtilityInputRuntimeCoordinator::availableWindowsAsync(
    std::function<void(std::vector<UtilityWindowSnapshot>, std::exception_ptr)> completion) {
    operationQueue_.async(
        [operation = availableWindowsOperation_, &mainQueue = mainQueue_, completion = std::move(completion)] {
            std::vector<UtilityWindowSnapshot> windows;
            std::exception_ptr failure;
            try {
                windows = operation();
            } catch (...) {
                failure = std::current_exception();
            }
            mainQueue.async([completion, windows = std::move(windows), failure] { completion(windows, failure); });
        });
}

void UtilityInputRuntimeCoordinator::raiseWindowAsync(const shared::Uuid& id,
                                                      std::function<void(std::exception_ptr)> completion) {
    operationQueue_.async(
        [operation = raiseWindowOperation_, id, &mainQueue = mainQueue_, completion = std::move(completion)] {
            std::exception_ptr failure;
            try {
                operation(id);
            } catch (...) {
                failure = std::current_exception();
            }
            mainQueue.async([completion, failure] { completion(failure); });
        });
}

void UtilityInputRuntimeCoordinator::fanOut(const UtilityInputRuntimeError& error) {
    const auto handlers = errorHandlers;
    for (const auto& [owner, handler] : handlers)
        if (handler) handler(error);
}

}  // namespace quillmar::utilities::input
