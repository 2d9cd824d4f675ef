/*
 * Turns a press into a numbered request that ends in Command-N or, failing that, Command-T.
 * Dispatch arms a timer and sends the request through the work queue and back to the main queue,
 * where finish posts the key. The gate's generation makes outdated callbacks do nothing, and a
 * non-null timeout token marks a pending press.
 */
#include "Quillmar/Utilities/InputRuntime/UtilityFinderCommandT.h"

#include "platform/input/InputEvent.h"

namespace quillmar::utilities::input {

namespace Flags = platform::InputEventFlags;

UtilityFinderCommandT::UtilityFinderCommandT(Environment environment) : environment_(std::move(environment)) {}

void UtilityFinderCommandT::dispatch() {
    timeout_.reset();
    const auto generation = gate_->beginRequest();
    auto token = std::make_shared<bool>(true);
    timeout_ = token;
    environment_.mainQueue.asyncAfter(timeout, [weak = anchor_.weak(), token, generation] {
        base::WeakAnchor<UtilityFinderCommandT>::with(weak, [&](auto& self) {
            // The timer is not cancelled, so it compares pointers: after a finish, a cancel or a
            // newer press, the stored token is no longer this one. The bool's value is never read.
            if (self.timeout_ == token) self.failOpen(generation);
        });
    });
    environment_.workQueue.async(
        [weak = anchor_.weak(), gate = gate_, &mainQueue = environment_.mainQueue, generation] {
            if (!gate->isCurrent(generation)) return;  // a newer press or a teardown
            mainQueue.async([weak, generation] {
                base::WeakAnchor<UtilityFinderCommandT>::with(weak, [&](auto& self) { self.finish(generation); });
            });
        });
}

void UtilityFinderCommandT::finish(std::uint64_t generation) {
    if (!gate_->isCurrent(generation) || !environment_.enabled || !environment_.enabled()) return;
    timeout_.reset();
    // The generation is still current here, so the check in failOpen passes and Command-T goes out
    // at once.
    if (!environment_.postKey(keyN, Flags::command)) failOpen(generation);
}

void UtilityFinderCommandT::failOpen(std::uint64_t generation) {
    if (!gate_->isCurrent(generation)) return;
    // Invalidating first keeps a late hop from also posting Command-N.
    gate_->invalidate();
    timeout_.reset();
    environment_.postKey(keyT, Flags::command);
    if (environment_.report) environment_.report(UtilityInputRuntimeError::accessibilityOperationFailed());
}

void UtilityFinderCommandT::cancel() {
    gate_->invalidate();
    timeout_.reset();
}

}  // namespace quillmar::utilities::input
