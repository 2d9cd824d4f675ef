#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Input/InputAssembly.h"
#include "Quillmar/Utilities/Input/UtilityInputFeatureSet.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/QueueFactory.h"
#include "platform/input/BootSession.h"
#include "platform/input/SimulatedHidKeyMapping.h"
#include "platform/input/SimulatedInputEventSystem.h"
#include "platform/input/SimulatedInputSources.h"
#include "platform/input/X11InputEventSystem.h"
#include "platform/windows/SimulatedWindowSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XSessionDesk.h"

namespace quillmar::utilities::input {
namespace {

using namespace std::chrono_literals;
using quillmar::testing::eventually;
using quillmar::testing::XSessionDesk;
using Kind = XSessionDesk::Received::Kind;
using Phase = UtilityKeyboardCleaningState::Phase;

// The app's input runtime with its real features on a real X server: the keys it takes from
// the applications, the ones it leaves them, and the keyboard it locks. The main queue runs on
// the test's thread whenever the test waits, as the app's main thread would.
class X11InputRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desk_.skipReason().empty()) GTEST_SKIP() << desk_.skipReason();
        ASSERT_NE(x11_, nullptr);
        featureSet_.attach(*parts_.runtime);
        parts_.runtime->onCleaningStateChanged = [this](const UtilityKeyboardCleaningState& state) {
            states_.push_back(state.phase);
        };
        parts_.runtime->onError = [this](const UtilityInputRuntimeError& error) { errors_.push_back(error.what()); };
    }
    void TearDown() override {
        if (x11_) parts_.runtime->stopEventRuntime();
    }

    void start(UtilityInputRuntimeConfiguration configuration) {
        parts_.runtime->start(configuration);
        ASSERT_TRUE(x11_->flush(30s));
        pump();
    }
    void pump() { main_.runUntilIdle(); }
    static UtilityInputRuntimeConfiguration only(bool UtilityInputRuntimeConfiguration::*feature) {
        UtilityInputRuntimeConfiguration configuration;
        configuration.*feature = true;
        return configuration;
    }
    bool until(const std::function<bool()>& condition) {
        return eventually(
            [&] {
                pump();
                return condition();
            },
            30s, 10ms);
    }
    std::vector<XSessionDesk::Received> settled() {
        auto received = desk_.settle([this] { pump(); });
        EXPECT_TRUE(received.has_value());
        return received.value_or(std::vector<XSessionDesk::Received>{});
    }
    static bool has(const std::vector<XSessionDesk::Received>& received, Kind kind, std::uint64_t keysym) {
        for (const auto& event : received)
            if (event.isKey(kind, keysym)) return true;
        return false;
    }
    bool keyboardHeld() {
        EXPECT_TRUE(x11_->flush(30s));
        return desk_.keyboardGrabbedElsewhere();
    }

    // The application typed into is a browser, whose class the runtime knows.
    XSessionDesk desk_{"org.mozilla.firefox"};
    quillmar::testing::TempDir temp_;
    platform::ManualClock clock_;
    platform::ManualQueue main_{"main", clock_};
    platform::ManualQueueFactory queues_{clock_};
    platform::ManualQueue logQueue_{"log", clock_};
    platform::CapturedLog console_;
    UtilityActivityLog log_{temp_.path() / "Logs", logQueue_, clock_, console_.log()};
    platform::InMemoryDefaultsStore defaults_;
    platform::SimulatedHidKeyMapping keyboards_;
    platform::SimulatedBootSession boot_{"8f0c1b52-7d3e-4a61-9b2f-3c5d6e7f8091"};
    platform::SimulatedInputSourceSystem sources_;
    platform::SimulatedWindowSystem windows_;
    std::unique_ptr<platform::X11InputEventSystem> x11_ =
        desk_.skipReason().empty() && desk_.keycodeFor(XK_F17) != 0
            ? platform::X11InputEventSystem::open(desk_.display(), main_)
            : nullptr;
    platform::SimulatedInputEventSystem unused_;
    platform::InputEventSystem& events_ = x11_ ? static_cast<platform::InputEventSystem&>(*x11_) : unused_;
    UtilityInputFeatureSet featureSet_{UtilityInputFeatureSet::Environment{
        .mainQueue = main_,
        .queues = queues_,
        .clock = clock_,
        .events = events_,
        .inputSources = sources_,
        .defaults = defaults_,
        .windows = windows_,
    }};
    InputParts parts_ = assembleInput(InputNeeds{
        .mainQueue = main_,
        .queues = queues_,
        .defaults = defaults_,
        .activityLog = log_,
        .clock = clock_,
        .console = console_.log(),
        .events = events_,
        .keyMapping = keyboards_,
        .bootSession = boot_,
        .features = featureSet_,
    });
    std::vector<Phase> states_;
    std::vector<std::string> errors_;
};

TEST_F(X11InputRuntimeTest, TheWindowSwitchersShortcutNeverReachesTheApplicationAndPlainTabDoes) {
    UtilityInputRuntimeConfiguration configuration;
    configuration.windowSwitcher = true;
    start(configuration);
    ASSERT_TRUE(desk_.typeKey(XK_Tab, {XK_Super_L}));
    ASSERT_TRUE(desk_.typeKey(XK_Tab));
    const auto received = settled();
    std::vector<unsigned> tabStates;
    for (const auto& event : received)
        if (event.isKey(Kind::keyPress, XK_Tab)) tabStates.push_back(event.state & XSessionDesk::mod4Mask);
    EXPECT_EQ(tabStates, std::vector<unsigned>{0}) << "Command-Tab went to the switcher, Tab alone to the window";
    EXPECT_TRUE(errors_.empty());

    // Switched off, the shortcut is the desktop's again.
    start(only(&UtilityInputRuntimeConfiguration::homeEnd));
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
    EXPECT_EQ(errors_, std::vector<std::string>{UtilityInputRuntimeError::inputSourceSelectionFailed().what()});
}

TEST_F(X11InputRuntimeTest, TheRightCommandKeyAsLanguageKeyNeverReachesTheApplicationAndSwitchesOnRelease) {
    UtilityInputRuntimeConfiguration configuration;
    configuration.languageSwitchKey = UtilityLanguageSwitchKey::rightCommand;
    start(configuration);
    ASSERT_TRUE(desk_.keyDown(XK_Super_R));
    ASSERT_TRUE(desk_.keyUp(XK_Super_R));
    const auto received = settled();
    EXPECT_FALSE(has(received, Kind::keyPress, XK_Super_R));
    ASSERT_TRUE(until([&] { return !errors_.empty(); })) << "the switch on release";
    EXPECT_EQ(errors_, std::vector<std::string>{UtilityInputRuntimeError::inputSourceSelectionFailed().what()});
    EXPECT_FALSE(parts_.runtime->languageTriggerHeld());
    EXPECT_TRUE(parts_.runtime->pressedSwitchKeys().empty()) << "the release was seen";
}

// Right Command and C is no copy while right Command is the language key; left Command and C is,
// and so is right Command and C again once the runtime stops.
TEST_F(X11InputRuntimeTest, TheRightCommandLanguageKeyLosesItsCommandMeaningUntilTheRuntimeStops) {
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
    ASSERT_TRUE(x11_->flush(30s));
    EXPECT_EQ(commandWithC(XK_Super_R), true);
}

TEST_F(X11InputRuntimeTest, AShortcutAnotherProgramHoldsGivesThatFeaturesErrorAndTheRestRuns) {
    ASSERT_TRUE(desk_.grabKeyElsewhere(XK_Tab, XSessionDesk::mod4Mask));
    UtilityInputRuntimeConfiguration configuration;
    configuration.windowSwitcher = true;
    configuration.fastLanguageSwitch = true;
    start(configuration);
    ASSERT_TRUE(until([&] { return !errors_.empty(); }));
    EXPECT_EQ(errors_,
              std::vector<std::string>{std::string(UtilityInputRuntimeController::windowSwitcherKeysTakenText)});
    EXPECT_TRUE(parts_.runtime->eventTapInstalled());
    ASSERT_TRUE(desk_.typeKey(XK_F17));
    EXPECT_FALSE(has(settled(), Kind::keyPress, XK_F17)) << "fast switching still has its key";
}

TEST_F(X11InputRuntimeTest, TheMouseBackButtonReachesTheBrowserAsItsBackShortcutOnly) {
    UtilityInputRuntimeConfiguration configuration;
    configuration.mouseNavigation = true;
    start(configuration);
    ASSERT_TRUE(until([&] {
        const auto frontmost = x11_->frontmostApplication();
        return frontmost && frontmost->bundleIdentifier == "org.mozilla.firefox";
    }));
    ASSERT_TRUE(desk_.click(8));
    std::vector<XSessionDesk::Received> received;
    ASSERT_TRUE(until([&] {
        for (const auto& event : desk_.take()) received.push_back(event);
        return has(received, Kind::keyRelease, XK_bracketleft);
    }));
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
    featureSet_.startKeyboardCleaning(0);
    pump();
    ASSERT_EQ(states_, (std::vector<Phase>{Phase::preparing, Phase::active}));
    ASSERT_TRUE(keyboardHeld());

    ASSERT_TRUE(desk_.typeKey(XK_a));
    ASSERT_TRUE(desk_.keyDown(XK_Super_L));
    ASSERT_TRUE(desk_.keyDown(XK_Alt_L));
    ASSERT_TRUE(desk_.keyDown(XK_Escape));
    ASSERT_TRUE(until([&] { return featureSet_.lockout().cleaningActivationPending(); }));
    main_.advance(1500ms);
    EXPECT_EQ(states_.back(), Phase::idle);
    EXPECT_FALSE(keyboardHeld());
    ASSERT_TRUE(desk_.keyUp(XK_Escape));
    ASSERT_TRUE(desk_.keyUp(XK_Alt_L));
    ASSERT_TRUE(desk_.keyUp(XK_Super_L));
    const auto received = settled();
    EXPECT_FALSE(has(received, Kind::keyPress, XK_a)) << "typed during the lockout";
    EXPECT_TRUE(has(received, Kind::keyRelease, XK_Escape)) << "the Escape let go after the lockout";
}

TEST_F(X11InputRuntimeTest, TheLockoutLetsTheKeyboardGoWhenItsTimeIsUpAndWhenTheRuntimeStops) {
    start(only(&UtilityInputRuntimeConfiguration::keyboardCleaning));
    featureSet_.startKeyboardCleaning(0);
    pump();
    ASSERT_TRUE(keyboardHeld());
    main_.advance(UtilityKeyboardCleaningLockout::lockoutDuration);
    EXPECT_EQ(states_.back(), Phase::idle);
    EXPECT_FALSE(keyboardHeld());

    featureSet_.startKeyboardCleaning(0);
    pump();
    ASSERT_TRUE(keyboardHeld());
    parts_.runtime->stopEventRuntime();
    EXPECT_FALSE(keyboardHeld());
}

}  // namespace
}  // namespace quillmar::utilities::input
