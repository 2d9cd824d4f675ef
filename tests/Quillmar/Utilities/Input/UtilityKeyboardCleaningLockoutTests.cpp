/*
 * Checks the keyboard cleaning lockout: a countdown, thirty seconds in which keyboard events are
 * swallowed, and the ways it can end early. A test starts the runtime, starts the lockout through
 * `featureSet`, and moves time forward with `mainQueue`, which runs the timers that fall due.
 * Progress is read from `states`, where a full run leaves preparing, active and idle, and from
 * whether an injected event comes back out. The runtime has to be started first, because the
 * lockout works through its event tap.
 */
#include <gtest/gtest.h>

#include "tests/Quillmar/Utilities/Input/InputFeaturesFixture.h"

namespace quillmar::utilities::input {
namespace {

using namespace std::chrono_literals;
using platform::InputEvent;
using platform::InputEventType;
using testing::keyEvent;
using State = UtilityKeyboardCleaningState;
using Kind = UtilityInputRuntimeError::Kind;
namespace Flags = platform::InputEventFlags;
namespace Code = platform::InputKeyCode;

class LockoutTest : public testing::InputFeaturesFixture {
protected:
    // With homeEnd on, the tap is there even when keyboard cleaning is off. A refusal after
    // startRuntime(false) therefore comes from the switch and not from a lacking tap.
    void startRuntime(bool keyboardCleaning = true) {
        UtilityInputRuntimeConfiguration configuration;
        configuration.keyboardCleaning = keyboardCleaning;
        configuration.homeEnd = true;  // something that needs the tap
        runtime().start(configuration);
    }
    platform::Clock::WallTime wallIn(platform::Clock::Duration after) {
        return clock.now() + std::chrono::duration_cast<platform::Clock::WallTime::duration>(after);
    }
    // An injected event comes back when it would go on to the applications, and comes back empty
    // when it was swallowed.
    bool keyReaches(std::uint16_t code, std::uint64_t flags = 0) {
        return events.inject(keyEvent(InputEventType::keyDown, code, flags)).has_value();
    }
    std::optional<InputEvent> escape(InputEventType type) {
        return events.inject(keyEvent(type, Code::escape, Flags::command | Flags::option));
    }
};

TEST_F(LockoutTest, CountsDownLocksTheKeyboardForThirtySecondsAndEnds) {
    startRuntime();
    const auto begins = wallIn(3s);
    featureSet.startKeyboardCleaning(3);
    EXPECT_EQ(states, std::vector{State::preparing(begins)});
    EXPECT_TRUE(keyReaches(Code::t)) << "the keyboard is free during the countdown";

    mainQueue.advance(3s);
    // Taken after the countdown has run, so the thirty seconds count from the moment of locking
    // and not from the start call.
    const auto ends = wallIn(30s);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states.back(), State::active(ends));
    EXPECT_EQ(states.back().remainingSeconds(clock.now()), 30);
    // Part seconds round up, so 200 ms still show as 1 and the display reaches 0 only at the end.
    // Past the end it stays at 0 instead of going negative.
    EXPECT_EQ(states.back().remainingSeconds(ends - 200ms), 1);
    EXPECT_EQ(states.back().remainingSeconds(ends), 0);
    EXPECT_EQ(states.back().remainingSeconds(ends + 5s), 0);

    // Keys, modifiers and the media keys are swallowed; the mouse and the wheel are not.
    EXPECT_FALSE(keyReaches(Code::t));
    EXPECT_FALSE(events.inject(keyEvent(InputEventType::flagsChanged, 56, Flags::shift)).has_value());
    InputEvent volume;
    volume.type = InputEventType::systemDefined;
    volume.subtype = platform::auxiliaryControlButtonsSubtype;
    EXPECT_FALSE(events.inject(volume).has_value());
    InputEvent wheel;
    wheel.type = InputEventType::scrollWheel;
    wheel.scrollLineDeltaAxis1 = 1;
    EXPECT_TRUE(events.inject(wheel).has_value());

    mainQueue.advance(30s);
    EXPECT_EQ(states.back(), State::idle());
    EXPECT_EQ(states.size(), 3u);
    EXPECT_TRUE(keyReaches(Code::t));
}

TEST_F(LockoutTest, RefusedWithoutTheSwitchOrTheTapAndNothingIsReported) {
    // The error is checked inside and thrown again, so EXPECT_THROW can still see it. No runtime
    // has been started here, which is why the tap is what is lacking.
    EXPECT_THROW(
        try { featureSet.startKeyboardCleaning(3); } catch (const UtilityInputRuntimeError& error) {
            EXPECT_EQ(error.kind(), Kind::eventTapUnavailable);
            throw;
        },
        UtilityInputRuntimeError);
    startRuntime(false);
    EXPECT_THROW(featureSet.startKeyboardCleaning(3), UtilityInputRuntimeError);
    EXPECT_TRUE(states.empty());
    // A refused start must not leave a timer behind that would lock the keyboard later.
    EXPECT_EQ(mainQueue.pendingCount(), 0u);
}

TEST_F(LockoutTest, ANegativeCountdownLocksOnTheNextTurn) {
    startRuntime();
    // A negative count is taken as zero, so the announced time is now. Locking still waits for a
    // turn of the queue and does not happen inside the call.
    featureSet.startKeyboardCleaning(-2);
    EXPECT_EQ(states, std::vector{State::preparing(clock.now())});
    mainQueue.runUntilIdle();
    EXPECT_EQ(states.back(), State::active(wallIn(30s)));
}

TEST_F(LockoutTest, HoldingCommandOptionEscapeEndsItOnlyAfterOneAndAHalfSeconds) {
    startRuntime();
    featureSet.startKeyboardCleaning(0);
    mainQueue.runUntilIdle();

    // Let go after a second: the lockout stays, and neither Escape reaches anyone.
    EXPECT_FALSE(escape(InputEventType::keyDown));
    mainQueue.advance(1s);
    EXPECT_FALSE(escape(InputEventType::keyUp));
    // Two seconds have passed since the key went down, more than the hold needs, so only the
    // release can have cancelled it.
    mainQueue.advance(1s);
    EXPECT_TRUE(runtime().handle(InputEventType::keyDown, keyEvent(InputEventType::keyDown, Code::t),
                                 platform::InputEventOrigin::elsewhere) == std::nullopt);
    EXPECT_EQ(states.size(), 2u);

    // Held: its autorepeat does not restart the hold, which ends the lockout at 1.5 s.
    EXPECT_FALSE(escape(InputEventType::keyDown));
    mainQueue.advance(1s);
    auto repeat = keyEvent(InputEventType::keyDown, Code::escape, Flags::command | Flags::option);
    repeat.autorepeat = 1;
    EXPECT_FALSE(events.inject(repeat).has_value());
    // The key went down 1 s before the repeat, so another 500 ms make 1.5 s. Had the repeat
    // restarted the hold, it would end only at 2.5 s.
    mainQueue.advance(500ms);
    EXPECT_EQ(states.back(), State::idle());
    // The Escape key-up after the hold is no longer the lockout's.
    EXPECT_TRUE(escape(InputEventType::keyUp).has_value());
}

TEST_F(LockoutTest, StopReportsIdleOnlyWhenSomethingWasThere) {
    startRuntime();
    // Nothing was running, so no state is reported. The later stop interrupts a countdown and adds
    // one idle after the preparing.
    featureSet.stopKeyboardCleaning();
    EXPECT_TRUE(states.empty());
    featureSet.startKeyboardCleaning(3);
    featureSet.stopKeyboardCleaning();
    EXPECT_EQ(states.back(), State::idle());
    mainQueue.advance(10s);
    EXPECT_EQ(states.size(), 2u) << "the cancelled countdown never locks";
}

// The end check of a lockout the user stopped must not reach into a countdown begun later:
// that countdown is the user's newest wish.
TEST_F(LockoutTest, AnEarlierLockoutsEndNeverCancelsANewCountdown) {
    startRuntime();
    featureSet.startKeyboardCleaning(0);
    mainQueue.runUntilIdle();  // locked until 30 s from now
    featureSet.stopKeyboardCleaning();
    mainQueue.advance(28s);
    featureSet.startKeyboardCleaning(5);  // its countdown spans the old end check
    const auto countdownStates = states.size();
    // Lockout times from the first lock: the old end is at 30 s, and the new countdown runs from
    // 28 s to 33 s. This step lands on the old end and the next one on the new lock.
    mainQueue.advance(2s);
    EXPECT_EQ(states.size(), countdownStates) << "no idle from the stale end check";
    mainQueue.advance(3s);
    EXPECT_EQ(states.back().phase, State::Phase::active);
    EXPECT_FALSE(keyReaches(Code::t));
}

TEST_F(LockoutTest, AStartDuringALockoutRenewsIt) {
    startRuntime();
    featureSet.startKeyboardCleaning(0);
    mainQueue.runUntilIdle();
    mainQueue.advance(20s);
    // Begun at 20 s, this countdown locks at 23 s and moves the end to 53 s. At 43 s the first
    // end, 30 s, is long past and the keys must still be held back.
    featureSet.startKeyboardCleaning(3);
    EXPECT_FALSE(keyReaches(Code::t)) << "the running lockout stays in force";
    mainQueue.advance(3s);
    EXPECT_EQ(states.back(), State::active(wallIn(30s)));
    mainQueue.advance(20s);  // past the first lockout's end
    EXPECT_FALSE(keyReaches(Code::t));
    mainQueue.advance(10s);
    EXPECT_EQ(states.back(), State::idle());
}

TEST_F(LockoutTest, ReconfiguringTheRuntimeEndsTheLockout) {
    startRuntime();
    featureSet.startKeyboardCleaning(0);
    mainQueue.runUntilIdle();
    UtilityInputRuntimeConfiguration other;
    other.keyboardCleaning = true;
    other.mouseNavigation = true;
    // A new start ends the lockout even though keyboard cleaning stays on. The count of three
    // states a minute later shows that the old end timer adds no second idle.
    runtime().start(other);
    EXPECT_EQ(states.back(), State::idle());
    EXPECT_TRUE(keyReaches(Code::t));
    mainQueue.advance(60s);
    EXPECT_EQ(states.size(), 3u);
}

TEST_F(LockoutTest, TheLockoutHoldsWhenTheWallClockJumps) {
    startRuntime();
    featureSet.startKeyboardCleaning(0);
    mainQueue.runUntilIdle();
    // By the wall clock the end is now far in the past, so the lock must not be decided by
    // comparing against it.
    clock.setNow(clock.now() + 24h);  // the user changes the date; the keyboard stays locked
    EXPECT_FALSE(keyReaches(Code::t));
}

}  // namespace
}  // namespace quillmar::utilities::input
