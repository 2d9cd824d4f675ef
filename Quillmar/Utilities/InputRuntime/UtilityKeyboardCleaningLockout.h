#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Utilities/InputRuntime/UtilityKeyboardCleaningState.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::input {

// Locks the keyboard for half a minute so it can be wiped: a countdown, then a lockout during
// which the runtime's tap swallows every key, ended early only by holding Command-Option-Escape.
// Main thread only; its timers run on the main queue.
//
// Every countdown and every lockout belongs to one start. A timer of an earlier start finds a
// newer start in force and does nothing, so an old lockout's end never ends a countdown the user
// began after it.
class UtilityKeyboardCleaningLockout {
public:
    struct Environment {
        platform::DispatchQueue& mainQueue;
        const platform::Clock& clock;
        // Whether a lockout may start now: the feature is on and the tap is installed.
        std::function<bool()> mayStart;
        // Called as the lockout begins, so no switcher stays open beneath it.
        std::function<void()> lockoutWillBegin;
        std::function<void(const UtilityKeyboardCleaningState&)> report;
    };

    static constexpr platform::Clock::Duration lockoutDuration = std::chrono::seconds(30);
    static constexpr platform::Clock::Duration releaseHold = std::chrono::milliseconds(1500);

    explicit UtilityKeyboardCleaningLockout(Environment environment);

    // Throws eventTapUnavailable when the lockout may not start; nothing changes then. A start
    // during a lockout keeps it until the new countdown ends and renews it.
    void startKeyboardCleaning(double countdownSeconds);
    // Ends a countdown or a lockout at once, reporting idle when one was there.
    void stopKeyboardCleaning();
    // The same without the report (the runtime reports its own teardown); true when something
    // was pending or active.
    bool stopSilently();

    void beginCleaningActivation();
    void finishCleaningActivation();

    bool lockoutActive() const;
    bool cleaningActivationPending() const { return activationStartedAt_.has_value(); }
    bool countdownPending() const { return countdown_ != nullptr; }

private:
    void beginLockout(std::uint64_t start);
    void endCheck(std::uint64_t start);
    void report(const UtilityKeyboardCleaningState& state);

    Environment environment_;
    // Which start the countdown, the lockout and their timers belong to.
    std::uint64_t start_ = 0;
    // Each pending timer runs only while it is still the token it was given.
    std::shared_ptr<bool> countdown_;
    std::shared_ptr<bool> hold_;
    std::optional<platform::Clock::Duration> activationStartedAt_;
    // The lockout's end in uptime (the keyboard's truth, immune to a change of the date) and as
    // the date it is reported with.
    std::optional<platform::Clock::Duration> cleaningUntil_;
    base::WeakAnchor<UtilityKeyboardCleaningLockout> anchor_{this};
};

}  // namespace quillmar::utilities::input
