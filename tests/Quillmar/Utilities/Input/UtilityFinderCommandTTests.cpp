/*
 * Follows Command-T in the file manager from the key press to the new window. The press is
 * swallowed at once, and a hop over the work queue and the main queue posts Command-N in its
 * place. The main queue's time moves only when a test advances it, so calling hop first plays the
 * answer in time and advancing first plays the late one. A late or refused answer reports an
 * error, while a newer press or a new configuration withdraws the pending request without one.
 */
#include <gtest/gtest.h>

#include "tests/Quillmar/Utilities/Input/InputFeaturesFixture.h"

namespace quillmar::utilities::input {
namespace {

using namespace std::chrono_literals;
using platform::InputEvent;
using platform::InputEventType;
using testing::keyEvent;
using Kind = UtilityInputRuntimeError::Kind;
namespace Flags = platform::InputEventFlags;

constexpr std::uint16_t keyT = 17;
constexpr std::uint16_t keyN = 45;

class FinderCommandTTest : public testing::InputFeaturesFixture {
protected:
    FinderCommandTTest() {
        events.activateApplication({"com.apple.finder", 77});
        UtilityInputRuntimeConfiguration configuration;
        configuration.finderCommandTOpensWindow = true;
        runtime().start(configuration);
    }
    std::optional<InputEvent> commandT(InputEventType type) {
        return events.inject(keyEvent(type, keyT, Flags::command));
    }
    // A full press and release in posting order. Comparing it with the posted events also rules
    // out extra ones.
    std::vector<InputEvent> chord(std::uint16_t key) {
        return {keyEvent(InputEventType::keyDown, key, Flags::command),
                keyEvent(InputEventType::keyUp, key, Flags::command)};
    }
    // The work queue's hop, then the main queue's answer, without the clock moving.
    void hop() {
        queues.runUntilIdle();
        mainQueue.runUntilIdle();
    }
};

TEST_F(FinderCommandTTest, CommandTOpensAWindowAndTheFileManagerSeesNoT) {
    EXPECT_FALSE(commandT(InputEventType::keyDown));
    // The held key's repeat is swallowed like the press, but it must not open a second window.
    auto repeat = keyEvent(InputEventType::keyDown, keyT, Flags::command);
    repeat.autorepeat = 1;
    EXPECT_FALSE(events.inject(repeat));
    hop();
    EXPECT_EQ(events.posted(), chord(keyN));
    EXPECT_FALSE(commandT(InputEventType::keyUp));
    EXPECT_TRUE(commandT(InputEventType::keyUp).has_value()) << "only the one key-up";
    mainQueue.advance(5s);
    EXPECT_EQ(events.posted().size(), 2u) << "the time-out was cancelled";
    EXPECT_TRUE(errors.empty());
}

TEST_F(FinderCommandTTest, WhenTheHopIsLateItFailsOpenOnceWithAPlainCommandT) {
    commandT(InputEventType::keyDown);
    // The main queue passes its time-out while the work queue has not run yet, which is how a late
    // hop looks.
    mainQueue.advance(1s);
    EXPECT_EQ(events.posted(), chord(keyT));
    EXPECT_EQ(errors, std::vector{Kind::accessibilityOperationFailed});
    hop();  // the late hop finds its request given up
    EXPECT_EQ(events.posted().size(), 2u);
}

TEST_F(FinderCommandTTest, ANewPressMakesTheOldOneStale) {
    // Both presses have left work on the queue, but the first finds that a newer request has taken
    // its place.
    commandT(InputEventType::keyDown);
    commandT(InputEventType::keyUp);
    commandT(InputEventType::keyDown);
    hop();
    EXPECT_EQ(events.posted(), chord(keyN)) << "one window for the newest press";
    mainQueue.advance(5s);
    EXPECT_EQ(events.posted().size(), 2u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(FinderCommandTTest, ReconfiguringDropsAPendingPressSilently) {
    commandT(InputEventType::keyDown);
    UtilityInputRuntimeConfiguration off;
    off.homeEnd = true;
    runtime().start(off);
    hop();
    mainQueue.advance(5s);
    EXPECT_TRUE(events.posted().empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(FinderCommandTTest, APostingFailureFailsOpenAndReports) {
    commandT(InputEventType::keyDown);
    // Refused after the press was swallowed, so the failure strikes in the hop. The time-out must
    // not report it again.
    events.setPostingRefused(true);
    hop();
    EXPECT_EQ(errors, std::vector{Kind::accessibilityOperationFailed});
    mainQueue.advance(5s);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(FinderCommandTTest, OnlyThePlainCommandTInTheFileManagerIsTakenOver) {
    // Each event here misses one condition: an extra Shift, another target process, or another
    // active application.
    EXPECT_TRUE(events.inject(keyEvent(InputEventType::keyDown, keyT, Flags::command | Flags::shift)).has_value());
    auto elsewhere = keyEvent(InputEventType::keyDown, keyT, Flags::command);
    elsewhere.targetProcessID = 91;
    EXPECT_TRUE(events.inject(elsewhere).has_value());
    events.activateApplication({"org.example.editor", 12});
    EXPECT_TRUE(commandT(InputEventType::keyDown).has_value());
    hop();
    EXPECT_TRUE(events.posted().empty());
}

}  // namespace
}  // namespace quillmar::utilities::input
