#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Quillmar/Base/WeakAnchor.h"
#include "platform/core/DispatchQueue.h"
#include "platform/power/PowerAssertions.h"

namespace quillmar::power {

// One power-management assertion the keep-awake controller may hold. The session's services
// can be slow, so taking and releasing run on the controller's power queue, in the order they
// were asked for; what the slot holds is known on the main queue. It counts as held only once
// the assertion was actually created, and a release asked for while a take is on its way
// gives that assertion back as soon as it arrives. Main queue only.
class PowerAssertionSlot {
public:
    enum class State { released, taking, held };

    struct Environment {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& powerQueue;
        platform::PowerAssertions& assertions;
    };
    using Completion = std::function<void(const platform::PowerAssertionResult&)>;

    PowerAssertionSlot(Environment environment, platform::PowerAssertionType type);

    PowerAssertionSlot(const PowerAssertionSlot&) = delete;
    PowerAssertionSlot& operator=(const PowerAssertionSlot&) = delete;

    platform::PowerAssertionType type() const { return type_; }
    State state() const { return state_; }
    bool isHeld() const { return state_ == State::held; }
    // Held, or on its way.
    bool isWanted() const { return state_ != State::released; }
    platform::PowerAssertionID id() const { return id_; }
    // Why the last take failed; cleared by the next success.
    const std::optional<platform::PowerAssertionResult>& lastFailure() const { return lastFailure_; }

    // Asks for the assertion under `name` unless it is held or on its way; `done` then hears,
    // on the main queue, how this take ended (not when a release overtook it). True when a take
    // was started.
    bool take(const std::string& name, Completion done = {});
    // Gives the assertion back. True when one was held or on its way.
    bool release();

private:
    using Anchor = base::WeakAnchor<PowerAssertionSlot>;

    void finishTake(std::uint64_t generation, const platform::PowerAssertionResult& result, const Completion& done);

    Environment env_;
    const platform::PowerAssertionType type_;
    State state_ = State::released;
    platform::PowerAssertionID id_ = 0;
    std::uint64_t generation_ = 0;  // bumped by every take and release; a stale answer is given back
    std::optional<platform::PowerAssertionResult> lastFailure_;
    Anchor anchor_{this};  // last
};

}  // namespace quillmar::power
