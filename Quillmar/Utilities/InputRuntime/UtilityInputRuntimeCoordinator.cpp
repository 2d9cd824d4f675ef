/*
 * Keeps one configuration per owner, merges them, and starts the single input runtime with the
 * result. Changes queue up and run one at a time, because a start may finish later on another
 * queue; a change holds its turn until it has answered its caller. When a start fails, the owner's
 * entry is rolled back and the former merge is started again, so the stored entries and the
 * running configuration agree. If that second start fails too, nothing counts as active. Window
 * listing and raising bypass this queue and answer on the main queue.
 */
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeCoordinator.h"

namespace quillmar::utilities::input {

// An empty window operation falls back to the runtime's own. Those fallbacks hold the runtime by
// reference, so it must outlive any job still waiting on the operation queue.
UtilityInputRuntimeCoordinator::UtilityInputRuntimeCoordinator(UtilityInputRuntimeController& runtime,
                                                               platform::DispatchQueue& mainQueue,
                                                               platform::DispatchQueue& operationQueue,
                                                               StartConfiguration startConfiguration,
                                                               AvailableWindows availableWindows,
                                                               RaiseWindow raiseWindow, bool startsOffMain)
    : runtime_(runtime),
      mainQueue_(mainQueue),
      operationQueue_(operationQueue),
      startConfiguration_(std::move(startConfiguration)),
      availableWindowsOperation_(availableWindows ? std::move(availableWindows) : AvailableWindows([&runtime] {
          return runtime.availableWindows();
      })),
      raiseWindowOperation_(raiseWindow ? std::move(raiseWindow)
                                        : RaiseWindow([&runtime](const shared::Uuid& id) { runtime.raiseWindow(id); })),
      sessionQueue_(startsOffMain ? &operationQueue : nullptr) {
    // The runtime has one error slot and this takes it over. Posting to the main queue means no
    // handler runs inside the runtime call that reported the error.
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

// While no change is running the waiting list is empty, so an idle coordinator runs the new change
// at once, inside this call. The change is taken off the list before it runs, since it may itself
// add to that list.
void UtilityInputRuntimeCoordinator::enqueue(std::function<void()> change) {
    waiting_.push_back(std::move(change));
    if (changing_) return;
    changing_ = true;
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    next();
}

// Each change must get here exactly once: without the call every later change would wait for good,
// and a second call could let two overlap.
void UtilityInputRuntimeCoordinator::finished() {
    changing_ = false;
    if (waiting_.empty()) return;
    changing_ = true;
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    next();
}

// The active configuration is recorded before the caller is told, so a query made from the
// callback already sees the new state. An injected start function replaces the runtime and reports
// failure by throwing.
void UtilityInputRuntimeCoordinator::startMerged(const UtilityInputRuntimeConfiguration& merged, Done done) {
    auto started = [weak = anchor_.weak(), merged, done = std::move(done)](std::exception_ptr failure) {
        base::WeakAnchor<UtilityInputRuntimeCoordinator>::with(weak, [&](auto& self) {
            if (!failure) self.activeConfiguration_ = merged;
            done(failure);
        });
    };
    if (!startConfiguration_) return runtime_.startAsync(merged, sessionQueue_, std::move(started));
    try {
        startConfiguration_(merged);
    } catch (...) {
        return started(std::current_exception());
    }
    // Outside the try block, so that an exception thrown by the callback is not taken for a failed
    // start and answered twice.
    started(nullptr);
}

void UtilityInputRuntimeCoordinator::setConfiguration(const UtilityInputRuntimeConfiguration& configuration,
                                                      const std::string& owner, Done done) {
    enqueue([this, configuration, owner, done = std::move(done)] {
        // The answer goes out before the next change starts, so that what it reads (whether the
        // owner's configuration is in force) is this change's outcome; a change it asks for waits.
        const auto answer = [this, done](std::exception_ptr failure) {
            done(failure);
            finished();
        };
        std::optional<UtilityInputRuntimeConfiguration> previous;
        if (auto found = configurations_.find(owner); found != configurations_.end()) previous = found->second;
        const auto before = mergedConfiguration();
        configurations_[owner] = configuration;
        const auto after = mergedConfiguration();
        // Setting the same configuration twice restarts nothing the second time. Comparing the
        // merges alone would not do: after a failed restore they can be equal while nothing is
        // active, and then a start is needed.
        if (after == before && activeConfiguration_ == after) return answer(nullptr);

        startMerged(after, [this, owner, previous, before, answer](std::exception_ptr firstFailure) {
            if (!firstFailure) return answer(nullptr);
            // The entry is rolled back before the restart, so the stored entries again merge to
            // the configuration being restored. An owner that had none is erased rather than left
            // with a default one.
            if (previous)
                configurations_[owner] = *previous;
            else
                configurations_.erase(owner);
            startMerged(before, [this, firstFailure, answer](std::exception_ptr restoreFailure) {
                if (!restoreFailure) return answer(firstFailure);
                activeConfiguration_.reset();
                answer(std::make_exception_ptr(UtilityInputRuntimeError::configurationRestoreFailed()));
            });
        });
    });
}

void UtilityInputRuntimeCoordinator::removeConfiguration(const std::string& owner, OutcomeDone done) {
    enqueue([this, owner, done = std::move(done)] {
        removeNow(owner, [this, done](const Outcome& outcome) {
            done(outcome);
            finished();
        });
    });
}

// Leaves the turn in the queue to its callers, which must call finished themselves; this lets the
// fail-closed removal add a teardown within the same turn. An empty outcome means success, also
// for an unknown owner, where nothing is restarted.
void UtilityInputRuntimeCoordinator::removeNow(const std::string& owner, OutcomeDone done) {
    const auto found = configurations_.find(owner);
    if (found == configurations_.end()) return done(std::nullopt);
    const auto saved = found->second;
    configurations_.erase(found);

    startMerged(mergedConfiguration(), [this, owner, saved, done](std::exception_ptr firstFailure) {
        if (!firstFailure) return done(std::nullopt);
        configurations_[owner] = saved;
        startMerged(mergedConfiguration(), [this, owner, firstFailure, done](std::exception_ptr restoreFailure) {
            if (restoreFailure) {
                activeConfiguration_.reset();
                const auto restoreFailed = UtilityInputRuntimeError::configurationRestoreFailed();
                // Every owner is told, since no configuration is active any more. The loop walks a
                // copy because a handler may change the handler map.
                const auto handlers = errorHandlers;
                for (const auto& [name, handler] : handlers)
                    if (handler) handler(restoreFailed);
                return done(restoreFailed);
            }
            // A failure that is not the runtime's own is reported as the tap's.
            UtilityInputRuntimeError reported = UtilityInputRuntimeError::eventTapUnavailable();
            try {
                std::rethrow_exception(firstFailure);
            } catch (const UtilityInputRuntimeError& error) {
                reported = error;
            } catch (...) {
            }
            // Here the old merge is running again with this owner still in it, so only this owner
            // hears of the failed removal.
            if (auto handler = errorHandlers.find(owner); handler != errorHandlers.end() && handler->second) {
                const auto call = handler->second;
                call(reported);
            }
            done(reported);
        });
    });
}

void UtilityInputRuntimeCoordinator::removeConfigurationFailClosed(const std::string& owner, OutcomeDone done) {
    enqueue([this, owner, done = std::move(done)] {
        removeNow(owner, [this, owner, done](const Outcome& outcome) {
            if (!outcome) {
                done(outcome);
                return finished();
            }
            // The failed removal put the entry back, so it is erased a second time. Other owners'
            // entries stay stored but inactive; the next configuration set by anyone starts them
            // again as part of the merge.
            configurations_.erase(owner);
            activeConfiguration_.reset();
            runtime_.failClosedTeardownAsync(sessionQueue_, [weak = anchor_.weak(), outcome, done] {
                base::WeakAnchor<UtilityInputRuntimeCoordinator>::with(weak, [&](auto& self) {
                    done(outcome);
                    self.finished();
                });
            });
        });
    });
}

bool UtilityInputRuntimeCoordinator::isConfigurationActive(const std::string& owner) const {
    // Compares whole merges, so while one owner's change is starting, the others also read as
    // inactive if it altered the merge.
    return configurations_.contains(owner) && activeConfiguration_ && *activeConfiguration_ == mergedConfiguration();
}

void UtilityInputRuntimeCoordinator::availableWindowsAsync(
    std::function<void(std::vector<UtilityWindowSnapshot>, std::exception_ptr)> completion) {
    // The job copies the operation and captures no coordinator, so it can finish after the
    // coordinator is gone. The main queue is held by reference and must still exist then. On
    // failure the list arrives empty beside the exception.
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
