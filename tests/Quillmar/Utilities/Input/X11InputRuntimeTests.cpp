/*
 * Generates keystrokes and clicks in an X session and checks what the runtime lets through to a
 * recorder window. Each test starts the runtime with a configuration, drives input through desk_,
 * then reads the events the window received and the errors or lockout phases the runtime reported.
 * Input crosses the X server in real time, so results are polled for, while the lockout's timers
 * run on a manual queue that the tests advance themselves. One fixture gives the window a fixed
 * browser class; the other takes the class as a parameter.
 */
#include "tests/Quillmar/Utilities/Input/X11InputRuntimeFixture.h"

namespace quillmar::utilities::input {
namespace {

using namespace std::chrono_literals;
using quillmar::testing::eventually;
using quillmar::testing::XSessionDesk;
using Kind = XSessionDesk::Received::Kind;
using Phase = UtilityKeyboardCleaningState::Phase;
using x11test::X11InputRuntimeFixture;

// The application typed into is a browser, whose class the runtime knows.
class X11InputRuntimeTest : public X11InputRuntimeFixture<::testing::Test> {
protected:
    X11InputRuntimeTest() : X11InputRuntimeFixture("org.mozilla.firefox") {}
};

// Tab is typed twice, first with Super held and then alone, so exactly one press may arrive.
TEST_F(X11InputRuntimeTest, TheWindowSwitchersShortcutNeverReachesTheApplicationAndPlainTabDoes) {
    UtilityInputRuntimeConfiguration configuration;
    configuration.windowSwitcher = true;
    start(configuration);
    ASSERT_TRUE(desk_.typeKey(XK_Tab, {XK_Super_L}));
    ASSERT_TRUE(desk_.typeKey(XK_Tab));
    const auto received = settled();
    // Holds one entry per Tab press received, cut down to its Mod4 bit. Comparing it with {0}
    // checks count and modifier together: a leaked shortcut would give {mod4Mask, 0}, and a
    // swallowed plain Tab an empty list.
    std::vector<unsigned> tabStates;
    for (const auto& event : received)
        if (event.isKey(Kind::keyPress, XK_Tab)) tabStates.push_back(event.state & XSessionDesk::mod4Mask);
    EXPECT_EQ(tabStates, std::vector<unsigned>{0}) << "Command-Tab went to the switcher, Tab alone to the window";
    EXPECT_TRUE(errors_.empty());

    // Switched off, the shortcut is the desktop's again.
    start(only(&UtilityInputRuntimeConfiguration::homeEnd));
    // The chord swallowed above must now arrive, so a grab surviving from the first configuration
    // would fail here.
    ASSERT_TRUE(desk_.typeKey(XK_Tab, {XK_Super_L}));
    EXPECT_TRUE(has(settled(), Kind::keyPress, XK_Tab));
}

TEST_F(X11InputRuntimeTest, TheLanguageKeyIsSwallowedAndSwitchesOnceOnRelease) {
    UtilityInputRuntimeConfiguration configuration;
    configuration.fastLanguageSwitch = true;
    start(configuration);
    ASSERT_TRUE(desk_.typeKey(XK_F17));
    const auto received = settled();
    EXPECT_FALSE(has(received, Kind::keyPress, XK_F17));
    EXPECT_FALSE(has(received, Kind::keyRelease, XK_F17));
    // No shortcut selects the previous source in this session: the one switch on release says so.
    ASSERT_TRUE(until([&] { return !errors_.empty(); }));
    // The whole list is compared, so a switch attempted on the press as well as on the release
    // would show as a second entry.
    EXPECT_EQ(errors_, std::vector<std::string>{UtilityInputRuntimeError::inputSourceSelectionFailed().what()});
}

TEST_F(X11InputRuntimeTest, TheRightCommandKeyAsLanguageKeyNeverReachesTheApplicationAndSwitchesOnRelease) {
    UtilityInputRuntimeConfiguration configuration;
    // Here the key is chosen through languageSwitchKey alone, without setting fastLanguageSwitch
    // as the F17 test does.
    configuration.languageSwitchKey = UtilityLanguageSwitchKey::rightCommand;
    start(configuration);
    ASSERT_TRUE(desk_.keyDown(XK_Super_R));
    ASSERT_TRUE(desk_.keyUp(XK_Super_R));
    const auto received = settled();
    EXPECT_FALSE(has(received, Kind::keyPress, XK_Super_R));
    ASSERT_TRUE(until([&] { return !errors_.empty(); })) << "the switch on release";
    EXPECT_EQ(errors_, std::vector<std::string>{UtilityInputRuntimeError::inputSourceSelectionFailed().what()});
    // The window's record cannot show whether the runtime saw the release, so its own state is
    // asked: neither the trigger nor the key may still count as held.
    EXPECT_FALSE(parts_.runtime->languageTriggerHeld());
    EXPECT_TRUE(parts_.runtime->pressedSwitchKeys().empty()) << "the release was seen";
}

// Right Command and C is no copy while right Command is the language key; left Command and C is,
// and so is right Command and C again once the runtime stops.
TEST_F(X11InputRuntimeTest, TheRightCommandLanguageKeyLosesItsCommandMeaningUntilTheRuntimeStops) {
    // Gives true if C arrived with Mod4 and false if it arrived plain. Input that could not be
    // made, or a C that never arrived, gives nullopt, which equals neither, so a lost key is not
    // mistaken for a plain one.
    const auto commandWithC = [&](std::uint64_t command) -> std::optional<bool> {
        if (!desk_.keyDown(command) || !desk_.typeKey(XK_c) || !desk_.keyUp(command)) return std::nullopt;
        for (const auto& event : settled())
            if (event.isKey(Kind::keyPress, XK_c)) return (event.state & XSessionDesk::mod4Mask) != 0;
        return std::nullopt;
    };
    UtilityInputRuntimeConfiguration configuration;
    configuration.fastLanguageKeys = {UtilityLanguageSwitchKey::rightCommand};
    start(configuration);
    EXPECT_EQ(commandWithC(XK_Super_R), false);
    EXPECT_EQ(commandWithC(XK_Super_L), true);
    parts_.runtime->stopEventRuntime();
    // The stop must have taken effect on the X side before the next chord is typed, or right
    // Command could still lack its modifier.
    ASSERT_TRUE(x11_->flush(30s));
    EXPECT_EQ(commandWithC(XK_Super_R), true);
}

TEST_F(X11InputRuntimeTest, AShortcutAnotherProgramHoldsGivesThatFeaturesErrorAndTheRestRuns) {
    // Taken before the runtime starts, because X refuses a key and modifier combination that
    // another client has already grabbed; the runtime has to be the one refused.
    ASSERT_TRUE(desk_.grabKeyElsewhere(XK_Tab, XSessionDesk::mod4Mask));
    UtilityInputRuntimeConfiguration configuration;
    configuration.windowSwitcher = true;
    configuration.fastLanguageSwitch = true;
    start(configuration);
    ASSERT_TRUE(until([&] { return !errors_.empty(); }));
    EXPECT_EQ(errors_,
              std::vector<std::string>{std::string(UtilityInputRuntimeController::windowSwitcherKeysTakenText)});
    // A refused grab costs only its own feature: the tap stays installed.
    EXPECT_TRUE(parts_.runtime->eventTapInstalled());
    ASSERT_TRUE(desk_.typeKey(XK_F17));
    EXPECT_FALSE(has(settled(), Kind::keyPress, XK_F17)) << "fast switching still has its key";
}

TEST_F(X11InputRuntimeTest, TheMouseBackButtonReachesTheBrowserAsItsBackShortcutOnly) {
    UtilityInputRuntimeConfiguration configuration;
    configuration.mouseNavigation = true;
    start(configuration);
    // What the button turns into depends on the frontmost application, so the click waits until
    // the browser is known to be in front.
    ASSERT_TRUE(until([&] {
        const auto frontmost = x11_->frontmostApplication();
        return frontmost && frontmost->bundleIdentifier == "org.mozilla.firefox";
    }));
    ASSERT_TRUE(desk_.click(8));
    std::vector<XSessionDesk::Received> received;
    // Events are added up over the polling rounds, so those taken early are still there when the
    // bracket's release ends the wait.
    ASSERT_TRUE(until([&] {
        for (const auto& event : desk_.take()) received.push_back(event);
        return has(received, Kind::keyRelease, XK_bracketleft);
    }));
    // Anything arriving after that release is added too, so a late button event cannot slip past
    // the checks below.
    auto more = settled();
    received.insert(received.end(), more.begin(), more.end());
    for (const auto& event : received)
        EXPECT_NE(event.button, 8U) << "neither the back button's press nor its release reaches the browser";
    for (const auto& event : received) {
        if (event.isKey(Kind::keyPress, XK_bracketleft)) {
            EXPECT_NE(event.state & XSessionDesk::mod4Mask, 0U) << "with Command";
        }
    }
}

TEST_F(X11InputRuntimeTest, TheLockoutHoldsTheWholeKeyboardUntilTheEscapeChordIsHeld) {
    start(only(&UtilityInputRuntimeConfiguration::keyboardCleaning));
    // The request puts work on queues, which pump runs; both phases are expected before the first
    // key is typed.
    featureSet_.startKeyboardCleaning(0);
    pump();
    ASSERT_EQ(states_, (std::vector<Phase>{Phase::preparing, Phase::active}));
    ASSERT_TRUE(keyboardHeld());

    ASSERT_TRUE(desk_.typeKey(XK_a));
    ASSERT_TRUE(desk_.keyDown(XK_Super_L));
    ASSERT_TRUE(desk_.keyDown(XK_Alt_L));
    ASSERT_TRUE(desk_.keyDown(XK_Escape));
    // The chord arrives in real time but its hold is measured in manual time. Advancing before the
    // hold is pending would use up the time with no timer set, and the lockout would stay.
    ASSERT_TRUE(until([&] { return featureSet_.lockout().cleaningActivationPending(); }));
    ground_.mainQueue.advance(1500ms);
    EXPECT_EQ(states_.back(), Phase::idle);
    EXPECT_FALSE(keyboardHeld());
    // The keys go up only after the lockout has ended, which is why the window sees Escape's
    // release although A's press was held back.
    ASSERT_TRUE(desk_.keyUp(XK_Escape));
    ASSERT_TRUE(desk_.keyUp(XK_Alt_L));
    ASSERT_TRUE(desk_.keyUp(XK_Super_L));
    const auto received = settled();
    EXPECT_FALSE(has(received, Kind::keyPress, XK_a)) << "typed during the lockout";
    EXPECT_TRUE(has(received, Kind::keyRelease, XK_Escape)) << "the Escape let go after the lockout";
}

// Command, Option and Escape held end the lockout whether the server repeats the held keys or
// not, and also while right Command is the language key, with either Command key.
TEST_F(X11InputRuntimeTest, TheHeldEscapeChordEndsTheLockoutWhatTheServerRepeatsAndWithEitherCommandKey) {
    struct Case {
        const char* what;
        bool repeating;
        bool rightCommandLanguageKey;
        std::uint64_t command;  // the keysym of the Command key held
    };
    const Case cases[] = {
        {"keys repeating", true, false, XK_Super_L},
        {"right Command as language key", false, true, XK_Super_L},
        {"right Command as language key, held", false, true, XK_Super_R},
        {"right Command as language key, held, keys repeating", true, true, XK_Super_R},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the runtime starts, so the whole case runs under one repeat setting.
        ASSERT_TRUE(desk_.setKeyRepeat(c.repeating, 100, 30));
        auto configuration = only(&UtilityInputRuntimeConfiguration::keyboardCleaning);
        if (c.rightCommandLanguageKey) configuration.languageSwitchKey = UtilityLanguageSwitchKey::rightCommand;
        start(configuration);
        // The phases of earlier cases would otherwise stay in front: the second case would find
        // the first one's preparing, active and idle ahead of its own two, and the exact
        // comparison would fail.
        states_.clear();
        featureSet_.startKeyboardCleaning(0);
        pump();
        ASSERT_EQ(states_, (std::vector<Phase>{Phase::preparing, Phase::active}));
        ASSERT_TRUE(keyboardHeld());

        ASSERT_TRUE(desk_.keyDown(c.command));
        ASSERT_TRUE(desk_.keyDown(XK_Alt_L));
        ASSERT_TRUE(desk_.keyDown(XK_Escape));
        ASSERT_TRUE(until([&] { return featureSet_.lockout().cleaningActivationPending(); }));
        // Advances by exactly the hold time, so the lockout must end at its deadline and not a
        // moment later.
        ground_.mainQueue.advance(UtilityKeyboardCleaningLockout::releaseHold);
        EXPECT_EQ(states_.back(), Phase::idle);
        ASSERT_TRUE(desk_.keyUp(XK_Escape));
        ASSERT_TRUE(desk_.keyUp(XK_Alt_L));
        ASSERT_TRUE(desk_.keyUp(c.command));
        // The repeats still on their way are answered meanwhile.
        EXPECT_TRUE(until([&] { return !desk_.keyboardGrabbedElsewhere(); })) << "the keyboard is let go";
        // The result is dropped on purpose: the call collects this case's remaining events so that
        // they do not turn up in the next one.
        settled();
        parts_.runtime->stopEventRuntime();
    }
}

TEST_F(X11InputRuntimeTest, TheLockoutLetsTheKeyboardGoWhenItsTimeIsUpAndWhenTheRuntimeStops) {
    start(only(&UtilityInputRuntimeConfiguration::keyboardCleaning));
    featureSet_.startKeyboardCleaning(0);
    pump();
    ASSERT_TRUE(keyboardHeld());
    // No key is pressed here; the elapsed time alone must end the lockout.
    ground_.mainQueue.advance(UtilityKeyboardCleaningLockout::lockoutDuration);
    EXPECT_EQ(states_.back(), Phase::idle);
    EXPECT_FALSE(keyboardHeld());

    // A second lockout in the same run also shows that the first one left the feature ready to
    // start again.
    featureSet_.startKeyboardCleaning(0);
    pump();
    ASSERT_TRUE(keyboardHeld());
    // The clock is not advanced this time, so the stop itself has to let the keyboard go.
    parts_.runtime->stopEventRuntime();
    EXPECT_FALSE(keyboardHeld());
}

// The mouse's back and forward buttons on a real X server, with the runtime's real tap: the
// recorder's window carries the class of a browser or of another program.
class MouseNavigationTest : public X11InputRuntimeFixture<::testing::TestWithParam<const char*>> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam can already be
    // used here.
    MouseNavigationTest() : X11InputRuntimeFixture(GetParam()) {}
};

TEST_P(MouseNavigationTest, TheBackButtonGoesBackInABrowserAndIsReplayedElsewhere) {
    start(only(&UtilityInputRuntimeConfiguration::mouseNavigation));
    ASSERT_TRUE(desk_.focusRecorder());
    // The window manager names the recorder the active window before the button goes.
    ASSERT_TRUE(until([&] {
        const auto frontmost = events_.frontmostApplication();
        return frontmost && frontmost->bundleIdentifier == std::string(GetParam());
    }));
    ASSERT_TRUE(desk_.click(8));  // X's back button
    // A first batch only: in the browser case the replacement keys may come later and are appended
    // below.
    std::vector<XSessionDesk::Received> received = settled();
    // Returns a pointer into received, which a later push_back may invalidate, so it is called
    // afresh for each check and its result is not kept.
    const auto pressed = [&](std::uint64_t keysym) {
        for (const auto& event : received)
            if (event.isKey(Kind::keyPress, keysym)) return &event;
        // The cast gives both returns the same type; a bare nullptr would break the lambda's
        // return type deduction.
        return static_cast<const XSessionDesk::Received*>(nullptr);
    };
    const auto button = [&] {
        for (const auto& event : received)
            if (event.kind == Kind::buttonPress && event.button == 8) return true;
        return false;
    };
    // Made a std::string so that the text is compared and not the addresses of two literals.
    if (std::string(GetParam()) == "firefox") {
        // The keys go out once the main queue has answered the tap, after the button was decided.
        EXPECT_TRUE(until([&] {
            for (const auto& event : desk_.take()) received.push_back(event);
            return pressed(XK_Left) != nullptr;
        }));
        // Asserted because the next check dereferences the pointer, while the wait above only
        // records a failure and goes on.
        ASSERT_NE(pressed(XK_Left), nullptr);
        EXPECT_NE(pressed(XK_Left)->state & XSessionDesk::mod1Mask, 0U) << "Alt-Left";
        EXPECT_FALSE(button()) << "taken";
    } else {
        EXPECT_TRUE(button()) << "replayed where it means nothing else";
        EXPECT_EQ(pressed(XK_Left), nullptr);
    }
    EXPECT_TRUE(errors_.empty());
}

// Runs the test twice, with firefox taking the browser branch and gedit the replay branch.
INSTANTIATE_TEST_SUITE_P(WindowClasses, MouseNavigationTest, ::testing::Values("firefox", "gedit"));

}  // namespace
}  // namespace quillmar::utilities::input
