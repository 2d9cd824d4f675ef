/*
 * Takes and gives back one power assertion without making the main queue wait. A take posts the
 * creation to the power queue, and the answer returns to the main queue, where finishTake records
 * it. Each answer carries the generation of its take, which tells a current answer from one that a
 * release has overtaken.
 */
#include "Quillmar/KeepAwake/PowerAssertionSlot.h"

namespace quillmar::power {

PowerAssertionSlot::PowerAssertionSlot(Environment environment, platform::PowerAssertionType type)
    : env_(environment), type_(type) {}

bool PowerAssertionSlot::take(const std::string& name, Completion done) {
    if (state_ != State::released) return false;
    state_ = State::taking;
    // With a take, a release and another take, the counter goes 1, 2, 3: the first answer still
    // carries 1 and is refused, although the state is `taking` again.
    const std::uint64_t generation = ++generation_;
    auto& assertions = env_.assertions;
    auto& powerQueue = env_.powerQueue;
    auto& mainQueue = env_.mainQueue;
    powerQueue.async(
        [weak = anchor_.weak(), &assertions, &powerQueue, &mainQueue, type = type_, name, generation, done] {
            const auto result = assertions.create(type, name);
            mainQueue.async([weak, &assertions, &powerQueue, generation, result, done] {
                bool delivered = false;
                Anchor::with(weak, [&](PowerAssertionSlot& self) {
                    delivered = true;
                    self.finishTake(generation, result, done);
                });
                // Nobody is left to release it: give it back now.
                if (!delivered && result.created()) {
                    powerQueue.async([&assertions, id = result.id] { assertions.release(id); });
                }
            });
        });
    return true;
}

void PowerAssertionSlot::finishTake(std::uint64_t generation, const platform::PowerAssertionResult& result,
                                    const Completion& done) {
    if (generation != generation_) {
        // Released (or taken afresh) while this one was on its way.
        if (result.created()) {
            env_.powerQueue.async([&assertions = env_.assertions, id = result.id] { assertions.release(id); });
        }
        // State and id are left alone, as they belong to the later call, and `done` is not run.
        return;
    }
    if (result.created()) {
        state_ = State::held;
        id_ = result.id;
        lastFailure_.reset();
    } else {
        // Back to `released`, since take refuses any other state and a retry would otherwise be
        // impossible.
        state_ = State::released;
        lastFailure_ = result;
    }
    if (done) done(result);
}

bool PowerAssertionSlot::release() {
    const State previous = state_;
    if (previous == State::released) return false;
    // During a take there is no id to release yet; the bump alone makes finishTake give the
    // assertion back on arrival.
    ++generation_;
    if (previous == State::held) {
        env_.powerQueue.async([&assertions = env_.assertions, id = id_] { assertions.release(id); });
    }
    state_ = State::released;
    id_ = 0;
    return true;
}

}  // namespace quillmar::power
