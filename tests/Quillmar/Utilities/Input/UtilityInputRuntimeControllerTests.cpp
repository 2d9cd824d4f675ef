#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <set>

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeCoordinator.h"
#include "tests/Quillmar/Utilities/Input/InputRuntimeFixture.h"

namespace quillmar::utilities::input {
namespace {

using namespace std::chrono_literals;
using platform::InputEvent;
using platform::InputEventType;
using testing::InputRuntimeFixture;
using testing::keyEvent;
using Key = UtilityLanguageSwitchKey;
using Kind = UtilityInputRuntimeError::Kind;
namespace Flags = platform::InputEventFlags;
namespace Code = platform::InputKeyCode;

using testing::convenience;
using testing::removeNow;
using testing::runtimeFailure;
using testing::setNow;
using testing::workbench;
constexpr std::uint64_t capsLockUsage = 0x700000039;

// Describes one mouse-wheel notch: line and fixed-point amounts agree, the pixel amount stays
// unset, and no mark of continuous scrolling is set. Without such a mark the runtime treats the
// event as a wheel and not as a trackpad.
InputEvent wheel(std::int64_t lines, std::int64_t horizontalLines = 0, std::uint64_t flags = 0) {
    InputEvent event;
    event.type = InputEventType::scrollWheel;
    event.scrollLineDeltaAxis1 = lines;
    event.scrollLineDeltaAxis2 = horizontalLines;
    event.scrollFixedPtDeltaAxis1 = static_cast<double>(lines);
    event.scrollFixedPtDeltaAxis2 = static_cast<double>(horizontalLines);
    event.flags = flags;
    return event;
}

InputEvent mouseButton(InputEventType type, std::int64_t button) {
    InputEvent event;
    event.type = type;
    event.mouseButtonNumber = button;
    return event;
}

class RuntimeTest : public InputRuntimeFixture {
protected:
    // Applies the configuration for one owner. A refusal comes out as an exception, which the
    // failure tests catch.
    void run(const UtilityInputRuntimeConfiguration& c, const std::string& owner = workbench) {
        setNow(coordinator(), c, owner);
    }
    UtilityInputRuntimeCoordinator& coordinator() { return *parts.coordinator; }
    UtilityInputRuntimeController& runtime() { return *parts.runtime; }

    // Runs every smooth-scroll tick and returns the pixels each posted event carried.
    std::vector<std::int64_t> postedVerticalPixels() {
        // One second is enough for the pending ticks to finish. The posted events pile up over the
        // whole test, so callers clear the records first when they want a single scroll.
        mainQueue.advance(1s);
        std::vector<std::int64_t> pixels;
        for (const auto& event : events.posted())
            if (event.type == InputEventType::scrollWheel) pixels.push_back(event.scrollPointDeltaAxis1);
        return pixels;
    }

    // Matches the name with both its quotes, so that counting one feature does not also count
    // another whose name contains it.
    std::size_t journalCount(const std::string& feature) {
        std::size_t count = 0;
        for (const auto& line : journalLines())
            if (line.find("\"feature\":\"" + feature + "\"") != std::string::npos) ++count;
        return count;
    }

    InputParts parts = makeParts();
};

TEST_F(RuntimeTest, TrustIsCheckedBeforeAnythingChanges) {
    // Without permission the start must fail before the keyboards are touched, although this
    // configuration also asks for a remapping. The write count of zero proves the order.
    events.setTrusted(false);
    UtilityInputRuntimeConfiguration c;
    c.reverseScrolling = true;
    c.fastLanguageSwitch = true;
    c.keyboardMappings = {{{101}, {Key::capsLock}, false, false}};
    const auto failure = runtimeFailure([&] { run(c); });
    ASSERT_TRUE(failure) << "expected a failure";
    EXPECT_EQ(failure->kind(), Kind::accessibilityPermissionRequired);
    EXPECT_FALSE(events.tapInstalled());
    EXPECT_EQ(keyboards.writeCount(), 0u);

    // Following the application's input source needs neither trust nor the tap.
    defaults.setValue(UtilityInputRuntimeController::appInputSourcesKey,
                      {{"com.apple.Safari", "com.apple.keylayout.US"}});
    UtilityInputRuntimeConfiguration language;
    language.appLanguage = true;
    run(language);
    EXPECT_FALSE(events.tapInstalled());
    EXPECT_EQ(events.activationObservers(), 1u);
    EXPECT_EQ(events.inputSourceObservers(), 1u);
    EXPECT_EQ(runtime().appInputSources().at("com.apple.Safari"), "com.apple.keylayout.US");
    events.activateApplication({"com.apple.finder", 77});
    EXPECT_EQ(runtime().activeBundleIdentifier(), "com.apple.finder");
    EXPECT_EQ(features.activations.size(), 1u);
    events.changeSelectedInputSource();
    EXPECT_EQ(features.inputSourceChanges, 1);

    // A stored table of another shape counts as none.
    defaults.setValue(UtilityInputRuntimeController::appInputSourcesKey, {{"com.apple.Safari", 3}});
    // Turning on Home and End makes this a different configuration, so the runtime starts afresh
    // with the changed table. That feature needs the tap, which is why trust is given first.
    language.homeEnd = true;
    events.setTrusted(true);
    run(language);
    EXPECT_TRUE(runtime().appInputSources().empty());
}

TEST_F(RuntimeTest, HomeAndEndMoveToTheLineEnds) {
    UtilityInputRuntimeConfiguration c;
    c.homeEnd = true;
    run(c);
    struct Case {
        std::int64_t key;
        std::uint64_t flags;
        std::int64_t expectedKey;
        std::uint64_t expectedFlags;
    };
    // Command is added for the bare key and for Shift, which keeps its meaning of extending the
    // selection. With Control, Option or Command held the event passes as it came, and so does a
    // key that is neither Home nor End.
    const Case cases[] = {
        {Code::home, 0, Code::leftArrow, Flags::command},
        {Code::end, 0, Code::rightArrow, Flags::command},
        {Code::home, Flags::shift, Code::leftArrow, Flags::shift | Flags::command},
        {Code::home, Flags::control, Code::home, Flags::control},
        {Code::home, Flags::option, Code::home, Flags::option},
        {Code::end, Flags::command, Code::end, Flags::command},
        {Code::t, 0, Code::t, 0},
    };
    for (const auto& c : cases) {
        // The release has to be rewritten like the press. Otherwise an application would see the
        // left arrow go down and Home come up, and would take the arrow for held.
        for (auto type : {InputEventType::keyDown, InputEventType::keyUp}) {
            const auto got = events.inject(keyEvent(type, c.key, c.flags));
            ASSERT_TRUE(got) << c.key;
            EXPECT_EQ(got->keyCode, c.expectedKey) << c.key << " " << c.flags;
            EXPECT_EQ(got->flags, c.expectedFlags) << c.key << " " << c.flags;
        }
    }
}

TEST_F(RuntimeTest, CapsLockRemappedToTheLanguageKeySwitchesOnceOnRelease) {
    UtilityInputRuntimeConfiguration c;
    c.fastLanguageSwitch = true;
    c.keyboardMappings = {{{101}, {Key::capsLock}, false, false}};
    run(c);

    // On the remapped keyboard Caps Lock arrives as F17: both halves are swallowed and the
    // input source switches once, on release.
    EXPECT_EQ(events.pressHidKey(101, capsLockUsage, true), std::nullopt);
    EXPECT_TRUE(runtime().languageTriggerHeld());
    auto repeat = keyEvent(InputEventType::keyDown, Code::f17);
    repeat.autorepeat = 1;
    EXPECT_EQ(events.inject(repeat), std::nullopt);
    EXPECT_EQ(events.pressHidKey(101, capsLockUsage, false), std::nullopt);
    EXPECT_EQ(features.previousInputSourcePosts, 1);
    EXPECT_FALSE(runtime().languageTriggerHeld());

    // A release without its press, or a repeat alone, switches nothing.
    EXPECT_EQ(events.inject(repeat), std::nullopt);
    EXPECT_EQ(events.inject(keyEvent(InputEventType::keyUp, Code::f17)), std::nullopt);
    EXPECT_EQ(features.previousInputSourcePosts, 1);

    // The other keyboard keeps its Caps Lock.
    const auto other = events.pressHidKey(102, capsLockUsage, true);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->keyCode, Code::capsLock);
}

TEST_F(RuntimeTest, FunctionAsAWatchedKeySwitchesOnceOnRelease) {
    UtilityInputRuntimeConfiguration c;
    c.fastLanguageKeys = {Key::function};
    run(c);
    // A modifier has no key-down or key-up of its own. The flag in the flags change tells the
    // press from the release: set means down, clear means up.
    EXPECT_EQ(events.inject(keyEvent(InputEventType::flagsChanged, Code::function, Flags::secondaryFn)), std::nullopt);
    EXPECT_EQ(runtime().pressedSwitchKeys(), std::set<std::uint16_t>{Code::function});
    EXPECT_EQ(events.inject(keyEvent(InputEventType::flagsChanged, Code::function, 0)), std::nullopt);
    EXPECT_EQ(features.previousInputSourcePosts, 1);
    EXPECT_EQ(events.inject(keyEvent(InputEventType::flagsChanged, Code::function, 0)), std::nullopt);
    EXPECT_EQ(features.previousInputSourcePosts, 1) << "a release without a recorded press";
    EXPECT_TRUE(events.inject(keyEvent(InputEventType::flagsChanged, Code::leftCommand, Flags::command)));
}

TEST_F(RuntimeTest, RightCommandAsALanguageKeyLosesItsCommandMeaning) {
    UtilityInputRuntimeConfiguration c;
    c.languageSwitchKey = Key::rightCommand;
    run(c);
    const std::uint64_t c8 = 8;  // the C key
    // The Command flag is shared by both keys, and the device bits tell which of them is down.
    // With just the right one held the flag is cleared, so C types as a plain letter; as soon as
    // the left one is held too, Command-C has to stay.
    struct Case {
        std::uint64_t flags;
        bool keepsCommand;
    };
    for (const auto& [flags, keepsCommand] :
         {Case{Flags::command | Flags::rightCommandDevice, false},
          Case{Flags::command | Flags::leftCommandDevice, true},
          Case{Flags::command | Flags::leftCommandDevice | Flags::rightCommandDevice, true}}) {
        const auto got = events.inject(keyEvent(InputEventType::keyDown, c8, flags));
        ASSERT_TRUE(got);
        EXPECT_EQ((got->flags & Flags::command) != 0, keepsCommand) << flags;
    }
    // The key's own press and release are both swallowed, and the switch happens once, at the
    // release.
    EXPECT_EQ(events.inject(keyEvent(InputEventType::flagsChanged, Code::rightCommand,
                                     Flags::command | Flags::rightCommandDevice)),
              std::nullopt);
    EXPECT_EQ(events.inject(keyEvent(InputEventType::flagsChanged, Code::rightCommand, 0)), std::nullopt);
    EXPECT_EQ(features.previousInputSourcePosts, 1);
}

TEST_F(RuntimeTest, WheelEventsAreReversedOrPassedAsTheSwitchesSay) {
    UtilityInputRuntimeConfiguration c;
    c.reverseHorizontalScrolling = false;
    c.homeEnd = true;  // the tap runs, but no scroll switch is on
    run(c);
    // The tap is installed for another feature, so the wheel does pass through the runtime. It
    // must come out equal in each field and leave no evidence.
    EXPECT_EQ(events.inject(wheel(3, 2)), wheel(3, 2));
    EXPECT_EQ(journalLines().size(), 0u);

    c.reverseScrolling = true;
    c.reverseHorizontalScrolling = true;
    run(c);
    // One axis is carried in three forms: lines, fixed point and pixels. All three change sign
    // together (3 to -3, 40 to -40), since an application may read whichever it likes.
    auto reversed = wheel(3, 2);
    reversed.scrollPointDeltaAxis1 = 40;
    const auto got = events.inject(reversed);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->scrollLineDeltaAxis1, -3);
    EXPECT_EQ(got->scrollFixedPtDeltaAxis1, -3.0);
    EXPECT_EQ(got->scrollPointDeltaAxis1, -40);
    EXPECT_EQ(got->scrollLineDeltaAxis2, -2);
    EXPECT_EQ(got->scrollFixedPtDeltaAxis2, -2.0);

    // A trackpad's (continuous) scrolling is left alone whatever the switches say.
    for (auto mark : {&InputEvent::scrollIsContinuous, &InputEvent::scrollPhase, &InputEvent::scrollMomentumPhase}) {
        auto continuous = wheel(3);
        continuous.*mark = 1;
        EXPECT_EQ(events.inject(continuous), continuous);
    }
    EXPECT_EQ(journalCount("mouse-reverse"), 1u);
    EXPECT_EQ(journalCount("mouse-horizontal-reverse"), 1u);
    for (const auto& line : journalLines()) EXPECT_EQ(line.find("keyCode"), std::string::npos);
}

// The wheel's direction as an X session's devices turn it, each call recorded.
class RecordingScrollDirection final : public platform::ScrollDirection {
public:
    // The call is recorded before it can be refused, so a test sees what was asked for even when
    // it failed. A refusal applies only when a direction is to be turned; going back to the
    // session's own direction succeeds, so taking a configuration away is not blocked.
    std::optional<std::string> apply(bool vertical, bool horizontal) override {
        applied.emplace_back(vertical, horizontal);
        if ((vertical || horizontal) && refusal) return refusal;
        return std::nullopt;
    }
    std::vector<std::pair<bool, bool>> applied;
    std::optional<std::string> refusal;
};

class DeviceScrollTest : public InputRuntimeFixture {
protected:
    RecordingScrollDirection direction;
    // The base class reads this pointer while it makes the parts, so it has to be set first. The
    // recorder is declared above the parts and so outlives them.
    InputParts parts = [this] {
        scrollDirection = &direction;
        return makeParts();
    }();
};

TEST_F(DeviceScrollTest, TheDevicesTurnTheWheelWithoutATapAndSmoothScrollingSaysWhyNot) {
    UtilityInputRuntimeConfiguration c;
    c.reverseScrolling = true;
    setNow(*parts.coordinator, c, workbench);
    EXPECT_EQ(direction.applied, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_FALSE(events.tapInstalled()) << "no tap for what the devices do";

    // With a tap running, the wheel now passes through the runtime as well. If the runtime
    // reversed it too, the two turns would cancel out and the user would see no reversal.
    c.homeEnd = true;  // a tap for another feature leaves the wheel to the devices
    setNow(*parts.coordinator, c, workbench);
    ASSERT_TRUE(events.tapInstalled());
    EXPECT_EQ(events.inject(wheel(3, 2)), wheel(3, 2)) << "never turned twice";

    // Removing the last owner calls apply once more with both directions off, because a device
    // would otherwise stay turned.
    ASSERT_FALSE(removeNow(*parts.coordinator, workbench).has_value());
    EXPECT_EQ(direction.applied.back(), (std::pair{false, false})) << "the session's own direction again";

    UtilityInputRuntimeConfiguration smooth;
    // Smooth scrolling cannot be had where the devices own the wheel, so it is refused with a text
    // rather than ignored.
    smooth.smoothScrolling = true;
    const auto smoothFailure = runtimeFailure([&] { setNow(*parts.coordinator, smooth, workbench); });
    ASSERT_TRUE(smoothFailure) << "expected a failure";
    EXPECT_EQ(smoothFailure->kind(), Kind::unsupported);
    EXPECT_NE(std::string(smoothFailure->what()).find("Smooth scrolling is unavailable"), std::string::npos);

    // The device's text must reach the owner word for word, not be replaced by a general one.
    direction.refusal = "The X server refused the pointer's button map.";
    UtilityInputRuntimeConfiguration horizontal;
    horizontal.reverseHorizontalScrolling = true;
    const auto horizontalFailure = runtimeFailure([&] { setNow(*parts.coordinator, horizontal, workbench); });
    ASSERT_TRUE(horizontalFailure) << "expected a failure";
    EXPECT_EQ(std::string(horizontalFailure->what()), *direction.refusal) << "the session's reason reaches the owner";
}

TEST_F(RuntimeTest, SmoothScrollingSpreadsANotchOverSixOwnEvents) {
    // Three lines at offset 0 make 96 pixels, or 32 a line. Offset 5 gives four times that, 384,
    // and offset -3 gives half, 48.
    struct Case {
        double offset;
        std::int64_t total;
    };
    for (const auto& [offset, total] : {Case{0, 96}, Case{5, 384}, Case{-3, 48}}) {
        UtilityInputRuntimeConfiguration c;
        c.smoothScrolling = true;
        c.smoothDistanceOffset = offset;
        run(c);
        events.clearRecords();
        EXPECT_EQ(events.inject(wheel(3)), std::nullopt);
        const auto pixels = postedVerticalPixels();
        // The six shares must add up to the exact total, so rounding may not lose or add a pixel.
        EXPECT_EQ(pixels.size(), 6u) << offset;
        EXPECT_EQ(std::accumulate(pixels.begin(), pixels.end(), std::int64_t{0}), total) << offset;
        // The posted events are the runtime's own: they reach the applications as they were
        // posted, not smoothed a second time.
        EXPECT_EQ(events.delivered().size(), 6u);
        for (const auto& event : events.delivered()) EXPECT_EQ(event.scrollIsContinuous, 1);
    }
}

TEST_F(RuntimeTest, SmoothScrollingSharesAndShift) {
    UtilityInputRuntimeConfiguration c;
    c.smoothScrolling = true;
    c.reverseScrolling = true;
    run(c);
    events.clearRecords();
    // Each share is what is left divided by the ticks left, without the fraction: 100 / 6 is 16,
    // 84 / 5 is 16, then 68 / 4, 51 / 3, 34 / 2 and 17 / 1 are all 17. The amount is handed in
    // directly and stays positive although reversing is on, because the direction is turned
    // earlier, when the wheel event comes in.
    runtime().postSmoothScroll(100, 0);
    EXPECT_EQ(postedVerticalPixels(), (std::vector<std::int64_t>{16, 16, 17, 17, 17, 17}));

    // Reversed and smooth: the posted pixels go the other way.
    events.clearRecords();
    // One line is 32 pixels, reversed to -32. Dividing toward zero gives -5 four times, which
    // leaves -12 for the last two ticks, -6 each.
    events.inject(wheel(1));
    EXPECT_EQ(postedVerticalPixels(), (std::vector<std::int64_t>{-5, -5, -5, -5, -6, -6}));

    // Shift drops what is pending and only reverses the event.
    events.clearRecords();
    // The first share is posted while the event is handled and the other five wait for ticks. That
    // is why one posted event remains after Shift has dropped the rest.
    events.inject(wheel(3));
    EXPECT_TRUE(runtime().smoothScrollTickScheduled());
    const auto shifted = events.inject(wheel(2, 0, Flags::shift));
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->scrollLineDeltaAxis1, -2);
    EXPECT_EQ(runtime().pendingSmoothVertical(), 0);
    EXPECT_FALSE(runtime().smoothScrollTickScheduled());
    EXPECT_EQ(postedVerticalPixels().size(), 1u) << "only the first share went out";

    // A notch whose amounts both come out as 0 is still swallowed.
    EXPECT_EQ(events.inject(wheel(0)), std::nullopt);

    // Sums past the 32-bit range stop at its edge instead of turning round.
    runtime().stopSmoothScroll();
    runtime().postSmoothScroll(std::numeric_limits<std::int32_t>::max(), 0);
    // The second call doubles the largest 32-bit value. A sum that wrapped round would be
    // negative, and the scroll would run backwards.
    runtime().postSmoothScroll(std::numeric_limits<std::int32_t>::max(), 0);
    EXPECT_GT(runtime().pendingSmoothVertical(), 0);
}

TEST_F(RuntimeTest, OwnEventsAreKnownByTheirOriginNotByAMarker) {
    UtilityInputRuntimeConfiguration c;
    c.smoothScrolling = true;
    c.homeEnd = true;
    run(c);
    // Another process may put any value in the user-data field; it is handled like any event.
    for (std::int64_t forged : {0x517A11D5EED0001LL, -1LL, 1LL}) {
        auto scroll = wheel(3);
        scroll.sourceUserData = forged;
        EXPECT_EQ(events.inject(scroll), std::nullopt);
        auto home = keyEvent(InputEventType::keyDown, Code::home);
        home.sourceUserData = forged;
        EXPECT_EQ(events.inject(home)->keyCode, Code::leftArrow);
    }
    // During a lockout even a posted Command-Tab of the runtime passes, an injected one does not.
    features.lockout = true;
    const auto commandTab = keyEvent(InputEventType::keyDown, Code::tab, Flags::command);
    EXPECT_EQ(events.inject(commandTab), std::nullopt);
    events.clearRecords();
    // Posting takes the runtime's own route and injecting takes the one from outside. The same
    // Command-Tab is used for both, so the origin is the sole difference between passing and being
    // swallowed.
    events.post(commandTab);
    EXPECT_EQ(events.delivered(), std::vector<InputEvent>{commandTab});
}

TEST_F(RuntimeTest, NavigationButtonsBecomeBackAndForwardInBrowsers) {
    UtilityInputRuntimeConfiguration c;
    c.mouseNavigation = true;
    run(c);
    events.activateApplication({"com.apple.Safari", 300});
    // Button 3 is back and button 4 is forward. The button's press is replaced by a complete key
    // press and release, so no key stays down while the button is held.
    EXPECT_EQ(events.inject(mouseButton(InputEventType::otherMouseDown, 3)), std::nullopt);
    ASSERT_EQ(events.posted().size(), 2u);
    EXPECT_EQ(events.posted()[0], keyEvent(InputEventType::keyDown, Code::leftBracket, Flags::command));
    EXPECT_EQ(events.posted()[1], keyEvent(InputEventType::keyUp, Code::leftBracket, Flags::command));
    // The release belongs to a press the application never saw, so it is swallowed too. The note
    // of it is then used up, and a second release passes.
    EXPECT_EQ(events.inject(mouseButton(InputEventType::otherMouseUp, 3)), std::nullopt);
    EXPECT_TRUE(events.inject(mouseButton(InputEventType::otherMouseUp, 3))) << "swallowed once";
    EXPECT_EQ(events.inject(mouseButton(InputEventType::otherMouseDown, 4)), std::nullopt);
    // The records were not cleared after the first button, so index 2 is the key-down of the
    // second one.
    EXPECT_EQ(events.posted()[2].keyCode, Code::rightBracket);
    EXPECT_EQ(journalCount("mouse-navigation"), 1u) << "once a second per feature";

    events.clearRecords();
    EXPECT_TRUE(events.inject(mouseButton(InputEventType::otherMouseDown, 2))) << "not a navigation button";
    events.activateApplication({"org.example.editor", 301});
    EXPECT_TRUE(events.inject(mouseButton(InputEventType::otherMouseDown, 3)));
    EXPECT_TRUE(events.inject(mouseButton(InputEventType::otherMouseUp, 3)));
    // On an X desktop the applications are their windows' classes.
    for (const char* windowClass : {"firefox", "Google-chrome", "org.gnome.Nautilus", "Nemo", "org.gnome.Epiphany"}) {
        // Cleared for each class, because the checks below expect exactly two posted events and
        // read the first.
        events.clearRecords();
        events.activateApplication({windowClass, 303});
        EXPECT_EQ(events.inject(mouseButton(InputEventType::otherMouseDown, 3)), std::nullopt) << windowClass;
        ASSERT_EQ(events.posted().size(), 2u) << windowClass;
        EXPECT_EQ(events.posted()[0], keyEvent(InputEventType::keyDown, Code::leftArrow, Flags::option))
            << "the desktop's own back key";
        EXPECT_EQ(events.inject(mouseButton(InputEventType::otherMouseUp, 3)), std::nullopt);
    }
    events.activateApplication({"gedit", 304});
    EXPECT_TRUE(events.inject(mouseButton(InputEventType::otherMouseDown, 3))) << "replayed: not an application named";
    events.clearRecords();
    events.activateApplication({"com.google.Chrome", 302});
    // When the keys cannot be posted, swallowing the button would leave the user with nothing, so
    // it goes through unchanged.
    events.setPostingRefused(true);
    EXPECT_TRUE(events.inject(mouseButton(InputEventType::otherMouseDown, 3))) << "the button keeps its meaning";
    EXPECT_TRUE(events.posted().empty());
}

// A synthetic key whose release does not go out would stay held for every application: the
// release is tried again; when that fails too the press counts as failed (the button keeps its
// meaning) and the owners are told.
TEST_F(RuntimeTest, AKeyReleaseThatDoesNotGoOutIsRetriedAndThenReported) {
    std::vector<Kind> reported;
    coordinator().errorHandlers[workbench] = [&](const UtilityInputRuntimeError& error) {
        reported.push_back(error.kind());
    };
    UtilityInputRuntimeConfiguration c;
    c.mouseNavigation = true;
    run(c);
    events.activateApplication({"com.apple.Safari", 300});

    // Refused once: the second try releases the key, and nobody hears of it.
    events.refuseNextPostsOf(InputEventType::keyUp, 1);
    EXPECT_EQ(events.inject(mouseButton(InputEventType::otherMouseDown, 3)), std::nullopt);
    ASSERT_EQ(events.posted().size(), 2u);
    EXPECT_EQ(events.posted()[1], keyEvent(InputEventType::keyUp, Code::leftBracket, Flags::command));
    EXPECT_EQ(events.inject(mouseButton(InputEventType::otherMouseUp, 3)), std::nullopt);
    // Errors reach the owners through the main queue, so it has to run before the empty list means
    // anything.
    mainQueue.runUntilIdle();
    EXPECT_TRUE(reported.empty());

    // Refused for good: the button passes as itself, its release too, and the owners are told.
    events.clearRecords();
    // Two refusals cover the first try and the retry. The press is then handed to the application,
    // so its release must not be swallowed either.
    events.refuseNextPostsOf(InputEventType::keyUp, 2);
    EXPECT_TRUE(events.inject(mouseButton(InputEventType::otherMouseDown, 4)));
    EXPECT_TRUE(events.inject(mouseButton(InputEventType::otherMouseUp, 4))) << "not swallowed";
    mainQueue.runUntilIdle();
    EXPECT_EQ(reported, std::vector<Kind>{Kind::accessibilityOperationFailed});
}

TEST_F(RuntimeTest, ADisabledTapIsEnabledAgainWithItsKeyStateDropped) {
    UtilityInputRuntimeConfiguration c;
    c.fastLanguageSwitch = true;
    c.fastLanguageKeys = {Key::function};
    run(c);
    // Leaves both kinds of key state behind, the held trigger and a watched modifier, so that the
    // checks below have something to see dropped.
    events.inject(keyEvent(InputEventType::keyDown, Code::f17));
    events.inject(keyEvent(InputEventType::flagsChanged, Code::function, Flags::secondaryFn));
    // Starting the runtime may have cancelled the switcher already, so only the cancels made from
    // here on are counted.
    const int cancelsAtStart = features.switcherCancels;
    for (auto reason : {InputEventType::tapDisabledByTimeout, InputEventType::tapDisabledByUserInput}) {
        events.disableTap(reason);
        EXPECT_TRUE(events.tapEnabled());
        EXPECT_FALSE(runtime().languageTriggerHeld());
        EXPECT_TRUE(runtime().pressedSwitchKeys().empty());
    }
    EXPECT_EQ(features.shortcutReleases, 2);
    EXPECT_EQ(features.switcherCancels - cancelsAtStart, 2);
    EXPECT_EQ(features.switcherSuppressedKeysForgotten, 2);
    // The press was forgotten with the rest of the key state. The release may have been missed
    // while the tap was off, so a later one must not switch the language.
    events.inject(keyEvent(InputEventType::keyUp, Code::f17));
    EXPECT_EQ(features.previousInputSourcePosts, 0);
}

TEST_F(RuntimeTest, TheLockoutSwallowsKeysAndTheSwitcherTakesWhatItWants) {
    UtilityInputRuntimeConfiguration c;
    c.keyboardCleaning = true;
    c.reverseScrolling = true;
    run(c);
    features.lockout = true;
    EXPECT_EQ(events.inject(keyEvent(InputEventType::keyDown, 0)), std::nullopt);
    EXPECT_EQ(events.inject(keyEvent(InputEventType::flagsChanged, Code::leftCommand, Flags::command)), std::nullopt);
    // Media keys come as system-defined events, and the subtype tells them apart. Those of the
    // auxiliary buttons are locked, while another subtype passes.
    auto media = keyEvent(InputEventType::systemDefined, 0);
    media.subtype = platform::auxiliaryControlButtonsSubtype;
    EXPECT_EQ(events.inject(media), std::nullopt);
    media.subtype = 7;
    EXPECT_TRUE(events.inject(media));
    EXPECT_EQ(events.inject(wheel(1))->scrollLineDeltaAxis1, -1) << "the wheel is not locked";
    // Cleaning is begun by the key-down of the chord and finished by the key-up of Escape, once
    // the features report an activation as pending. The lockout swallows these keys but still
    // looks at them.
    events.inject(keyEvent(InputEventType::keyDown, Code::escape, Flags::command | Flags::option));
    EXPECT_EQ(features.cleaningActivationsBegun, 1);
    features.activationPending = true;
    events.inject(keyEvent(InputEventType::keyUp, Code::escape));
    EXPECT_EQ(features.cleaningActivationsFinished, 1);

    // Stopping ends the lockout and says so.
    std::vector<UtilityKeyboardCleaningState> states;
    // Set before the stop, as the idle state is reported from inside it. An owner that shows the
    // lockout would otherwise not learn that the keys are free again.
    runtime().onCleaningStateChanged = [&](const UtilityKeyboardCleaningState& s) { states.push_back(s); };
    runtime().stopEventRuntime();
    EXPECT_EQ(states, std::vector{UtilityKeyboardCleaningState::idle()});
    EXPECT_FALSE(events.tapInstalled());
    EXPECT_EQ(runtime().configuration(), UtilityInputRuntimeConfiguration{});

    features.lockout = false;
    c.homeEnd = true;  // a new merge, so the stopped runtime starts again
    run(c, convenience);
    features.switcherTakesEvents = true;
    EXPECT_EQ(events.inject(keyEvent(InputEventType::keyDown, Code::tab, Flags::command)), std::nullopt);
}

// The lockout's way out takes either Command key with Option and Escape, the right one too while
// it is the language key (it then types no Command of its own); Option alone does not.
TEST_F(RuntimeTest, TheLockoutsEscapeChordTakesEitherCommandKey) {
    struct Case {
        const char* what;
        // While right Command is the language key it carries no Command flag of its own, so its
        // cases set just the device bit. The chord has to be recognised by that bit, or the way
        // out would not work for this key.
        bool rightCommandLanguageKey;
        std::uint64_t flags;
        int begun;
    };
    const Case cases[] = {
        {"left Command", false, Flags::command | Flags::leftCommandDevice | Flags::option, 1},
        {"left Command, right one the language key", true, Flags::command | Flags::leftCommandDevice | Flags::option,
         1},
        {"right Command, the language key", true, Flags::rightCommandDevice | Flags::option, 1},
        {"Option alone", true, Flags::option, 0},
        {"right Command without Option", true, Flags::rightCommandDevice, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UtilityInputRuntimeConfiguration configuration;
        configuration.keyboardCleaning = true;
        if (c.rightCommandLanguageKey) configuration.languageSwitchKey = UtilityLanguageSwitchKey::rightCommand;
        run(configuration);
        features.lockout = true;
        // The features object is shared by the cases, so the counter is set back before each one.
        features.cleaningActivationsBegun = 0;
        EXPECT_EQ(events.inject(keyEvent(InputEventType::keyDown, Code::escape, c.flags)), std::nullopt);
        EXPECT_EQ(features.cleaningActivationsBegun, c.begun);
        features.lockout = false;
        // Takes the owner out so that the next case starts from no configuration. The lockout is
        // lifted first.
        removeNow(coordinator(), workbench, true);
    }
}

TEST_F(RuntimeTest, FileManagerHooks) {
    UtilityInputRuntimeConfiguration c;
    c.finderCommandTOpensWindow = true;
    c.finderAutoRename = true;
    events.activateApplication({"com.apple.finder", 88});
    run(c);
    EXPECT_TRUE(features.renameWatcherRunning);

    auto commandT = keyEvent(InputEventType::keyDown, Code::t, Flags::command);
    commandT.targetProcessID = 88;
    EXPECT_EQ(events.inject(commandT), std::nullopt);
    EXPECT_EQ(features.finderCommandTs, 1);
    auto repeatT = commandT;
    repeatT.autorepeat = 1;
    // A repeat of the taken key must not reach the file manager either, or it would open a tab
    // after all.
    EXPECT_EQ(events.inject(repeatT), std::nullopt);
    // One press swallowed means one release swallowed; the second release has no such press and
    // passes.
    EXPECT_EQ(events.inject(keyEvent(InputEventType::keyUp, Code::t, Flags::command)), std::nullopt);
    EXPECT_TRUE(events.inject(keyEvent(InputEventType::keyUp, Code::t, Flags::command)));
    commandT.targetProcessID = 99;  // aimed at another process
    EXPECT_TRUE(events.inject(commandT));

    // Return is watched, not taken: the file manager still gets it to end the renaming.
    // Shift-Return passes too but does not count as a commit.
    EXPECT_TRUE(events.inject(keyEvent(InputEventType::keyDown, Code::returnKey)));
    EXPECT_TRUE(events.inject(keyEvent(InputEventType::keyDown, Code::returnKey, Flags::shift)));
    EXPECT_EQ(features.renameCommits, 1);
}

TEST_F(RuntimeTest, AFailedOwnerIsRolledBackAndTheRunningSequenceGoesOn) {
    UtilityInputRuntimeConfiguration scrolling;
    scrolling.reverseScrolling = true;
    run(scrolling, workbench);
    EXPECT_EQ(events.inject(wheel(2))->scrollLineDeltaAxis1, -2);

    // The file manager's watcher cannot start: its owner is rolled back, the scrolling goes on.
    UtilityInputRuntimeConfiguration finder;
    finder.finderAutoRename = true;
    finder.homeEnd = true;
    // The failing owner also asks for Home and End, which would work by itself. An owner is rolled
    // back as a whole, so Home has to arrive unchanged afterwards.
    features.renameWatcherFails = true;
    EXPECT_THROW(run(finder, convenience), UtilityInputRuntimeError);
    EXPECT_TRUE(coordinator().isConfigurationActive(workbench));
    EXPECT_FALSE(coordinator().configurations().contains(convenience));
    EXPECT_EQ(events.inject(wheel(2))->scrollLineDeltaAxis1, -2);
    EXPECT_EQ(events.inject(keyEvent(InputEventType::keyDown, Code::home))->keyCode, Code::home);

    // The tap is refused once, after the key remapping was in: the remapping comes out again,
    // the previous record runs on.
    UtilityInputRuntimeConfiguration language;
    language.fastLanguageSwitch = true;
    language.keyboardMappings = {{{101}, {Key::capsLock}, false, false}};
    // Only one refusal is set, because rolling back has to install a tap again for the scrolling.
    // With a second refusal that would fail too.
    events.refuseNextTaps(1);
    const auto failure = runtimeFailure([&] { run(language, convenience); });
    ASSERT_TRUE(failure) << "expected a failure";
    EXPECT_EQ(failure->kind(), Kind::eventTapUnavailable);
    EXPECT_TRUE(keyboards.mapping(101).empty());
    EXPECT_TRUE(coordinator().isConfigurationActive(workbench));
    EXPECT_EQ(events.inject(wheel(2))->scrollLineDeltaAxis1, -2);
    // The remapping really left the keyboard: Caps Lock arrives as itself and not as the language
    // key.
    EXPECT_EQ(events.pressHidKey(101, capsLockUsage, true)->keyCode, Code::capsLock);
}

TEST_F(RuntimeTest, EvidenceIsThrottledPerFeature) {
    UtilityInputRuntimeConfiguration c;
    c.reverseScrolling = true;
    run(c);
    // The clock stands still, so five notches fall into the same second and leave one line.
    for (int i = 0; i < 5; ++i) events.inject(wheel(1));
    EXPECT_EQ(journalCount("mouse-reverse"), 1u);
    clock.advance(999ms);
    events.inject(wheel(1));
    EXPECT_EQ(journalCount("mouse-reverse"), 1u);
    // This completes the second exactly. The limit is inclusive: 999 ms after the last line is too
    // early, 1000 ms is enough.
    clock.advance(1ms);
    events.inject(wheel(1));
    EXPECT_EQ(journalCount("mouse-reverse"), 2u);
}

// Uptime that starts at boot.
class BootClock final : public platform::Clock {
public:
    // The uptime is set by hand and can start near zero, which the boot test needs; the wall time
    // moves along with it.
    Duration uptime() const override { return uptime_; }
    WallTime now() const override { return WallTime(std::chrono::seconds(1'700'000'000)) + uptime_; }
    Duration uptime_{};
};

TEST_F(RuntimeTest, NoEvidenceInTheFirstSecondAfterBoot) {
    BootClock bootClock;
    bootClock.uptime_ = 500ms;
    // Built directly from the shared parts so that it reads this clock instead of the fixture's.
    // It must not outlive bootClock, which is declared above it.
    UtilityInputRuntimeController controller(
        {mainQueue, events, *parts.keyMappings, features, defaults, log, bootClock});
    controller.logInputEvidence("mouse-reverse", {});
    EXPECT_EQ(journalCount("mouse-reverse"), 0u);
    // The first evidence behaves as if the last line had been written at uptime zero: 500 ms is
    // within that second, 1 s is past it.
    bootClock.uptime_ = 1s;
    controller.logInputEvidence("mouse-reverse", {});
    EXPECT_EQ(journalCount("mouse-reverse"), 1u);
}

TEST(InputRuntimeAtTheRealRoot, TheTapIsUnavailableAndTheOwnerIsRolledBack) {
    // What a user of a real desktop meets: the features that need the tap are refused with a
    // plain text, and nothing is left half on.
    testing::ManualInputGround ground;
    testing::RecordingInputFeatures features;
    auto backends = platform::makeInputBackends(platform::HostRoot("/"));
    // The parts use the backends, the features and the ground, so they are made last and go first.
    auto parts = assembleInput(ground.needs(*backends.events, *backends.keyMapping, *backends.bootSession, features));

    UtilityInputRuntimeConfiguration c;
    c.reverseScrolling = true;
    const auto tapFailure = runtimeFailure([&] { setNow(*parts.coordinator, c, workbench); });
    ASSERT_TRUE(tapFailure) << "expected a failure";
    EXPECT_EQ(tapFailure->kind(), Kind::eventTapUnavailable);
    EXPECT_EQ(tapFailure->errorDescription(), "The system did not create the shared input event tap.");
    EXPECT_FALSE(parts.coordinator->isConfigurationActive(workbench));
    EXPECT_FALSE(parts.runtime->eventTapInstalled());

    UtilityInputRuntimeConfiguration layout;
    // A layout swap needs no tap, so this request gets past the first refusal and meets the one
    // for remapping.
    layout.keyboardMappings = {{{5}, {}, true, false}};
    const auto layoutFailure = runtimeFailure([&] { setNow(*parts.coordinator, layout, workbench); });
    ASSERT_TRUE(layoutFailure) << "expected a failure";
    EXPECT_EQ(layoutFailure->errorDescription(), "Key remapping is not available on this system.");
    EXPECT_EQ(parts.keyMappings->restore(), UtilityKeyMappingRestoreReport{}) << "quitting is never blocked";
}

}  // namespace
}  // namespace quillmar::utilities::input

namespace quillmar::utilities::input {
namespace {

// Where the session hands events to the applications first, the tap takes exactly what the
// configuration's features need, each under the text its refusal is reported with.
TEST(InputRuntimeTapGrabs, EachFeatureNamesItsOwnKeysAndButtonsAndHomeEndTakesNone) {
    using platform::InputGrab;
    namespace Key = platform::InputKeyCode;
    using Runtime = UtilityInputRuntimeController;
    EXPECT_TRUE(Runtime::tapGrabs(UtilityInputRuntimeConfiguration{}).empty());

    UtilityInputRuntimeConfiguration homeEnd;
    // Home and End, cleaning and reversing add no grab. Cleaning and reversing are set along with
    // it to show that they do not bring keys in by another way.
    homeEnd.homeEnd = true;
    homeEnd.keyboardCleaning = true;
    homeEnd.reverseScrolling = true;
    EXPECT_TRUE(Runtime::tapGrabs(homeEnd).empty()) << "the desktop already does Home and End";

    UtilityInputRuntimeConfiguration all;
    all.windowSwitcher = true;
    all.fastLanguageSwitch = true;
    all.languageSwitchKey = UtilityLanguageSwitchKey::rightCommand;
    all.mouseNavigation = true;
    // Grouped by refusal text and kept as sets, so the order of the grabs and repeated ones do not
    // matter. The kind is part of the pair because a key code and a button number may be equal.
    std::map<std::string, std::set<std::pair<int, std::int64_t>>> byFeature;
    for (const auto& grab : Runtime::tapGrabs(all))
        byFeature[grab.feature].emplace(static_cast<int>(grab.kind),
                                        grab.kind == InputGrab::Kind::key ? grab.keyCode : grab.mouseButtonNumber);
    const auto key = static_cast<int>(InputGrab::Kind::key);
    const auto button = static_cast<int>(InputGrab::Kind::button);
    EXPECT_EQ(byFeature[std::string(Runtime::windowSwitcherKeysTakenText)],
              (std::set<std::pair<int, std::int64_t>>{{key, Key::tab}, {key, Key::escape}}));
    // F17 comes from the fast switch and right Command from the chosen language key, and both are
    // reported under the same text.
    EXPECT_EQ(byFeature[std::string(Runtime::languageKeysTakenText)],
              (std::set<std::pair<int, std::int64_t>>{{key, Key::f17}, {key, Key::rightCommand}}));
    EXPECT_EQ(byFeature[std::string(Runtime::navigationButtonsTakenText)],
              (std::set<std::pair<int, std::int64_t>>{{button, 3}, {button, 4}}));
    // Looking up a missing text in the map would add it, but the comparisons above have already
    // shown that these three are filled. A count of three therefore means that no grab carries a
    // fourth text.
    EXPECT_EQ(byFeature.size(), 3U);
}

}  // namespace
}  // namespace quillmar::utilities::input
