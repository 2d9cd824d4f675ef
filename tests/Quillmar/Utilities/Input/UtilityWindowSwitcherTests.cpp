#include <gtest/gtest.h>

#include "tests/Quillmar/Utilities/Input/InputFeaturesFixture.h"

namespace quillmar::utilities::input {
namespace {

using platform::InputEvent;
using platform::InputEventType;
using testing::keyEvent;
using Kind = UtilityInputRuntimeError::Kind;
namespace Flags = platform::InputEventFlags;
namespace Code = platform::InputKeyCode;

// Keeps the latest arguments instead of drawing. Closing clears just the visible flag, so windows,
// selection and click can still be examined after the panel has gone.
class RecordingPanel final : public UtilityWindowSwitcherPanel {
public:
    void show(const std::vector<UtilityWindowSnapshot>& shown, int selected,
              std::function<void(int)> selectTile) override {
        windows = shown;
        selection = selected;
        click = std::move(selectTile);
        visible = true;
        ++shows;
    }
    void select(int index) override { selection = index; }
    void close() override { visible = false; }

    std::vector<UtilityWindowSnapshot> windows;
    int selection = -1;
    std::function<void(int)> click;
    bool visible = false;
    // Counts full rebuilds; select leaves it alone, which lets tests tell a moved selection from a
    // panel shown again.
    int shows = 0;
};

class SwitcherTest : public testing::InputFeaturesFixture {
protected:
    SwitcherTest() {
        windows.addApplication({1, "Editor", "org.example.editor", true, false, std::nullopt});
        windows.addApplication({2, "Terminal", "org.example.terminal", true, false, std::nullopt});
        windows.addApplication({3, "Mail", "org.example.mail", true, false, std::nullopt});
        // Handles follow the order of adding, not the order of listing. Listed positions 0 to 4
        // are handles 3, 0, 4, 1 and 2, so an expected activation must be translated: position 2,
        // c.txt, is handles[4].
        handles.push_back(windows.addWindow(1, "a.txt"));
        handles.push_back(windows.addWindow(2, "~"));
        handles.push_back(windows.addWindow(3, "Inbox"));
        handles.push_back(windows.addWindow(1, "b.txt"));
        handles.push_back(windows.addWindow(1, "c.txt"));
        windows.setFrontmost(1);
        windows.setFocusedWindow(1, handles[3]);  // listed: b.txt, a.txt, c.txt, ~, Inbox
        featureSet.windowSwitcher().setPanel(&panel);
        UtilityInputRuntimeConfiguration configuration;
        configuration.windowSwitcher = true;
        runtime().start(configuration);
    }
    // The panel goes before the runtime, whose teardown closes the switcher's panel.
    ~SwitcherTest() override { featureSet.windowSwitcher().setPanel(nullptr); }

    // An empty result means the event was swallowed; a value is the event as the application would
    // receive it.
    std::optional<InputEvent> press(std::uint16_t code, std::uint64_t flags) {
        return events.inject(keyEvent(InputEventType::keyDown, code, flags));
    }
    std::optional<InputEvent> release(std::uint16_t code, std::uint64_t flags = Flags::command) {
        return events.inject(keyEvent(InputEventType::keyUp, code, flags));
    }
    std::optional<InputEvent> commandUp() {
        return events.inject(keyEvent(InputEventType::flagsChanged, Code::leftCommand, 0));
    }
    // Work on one queue can post to the other, so both are drained in turn until a full round runs
    // nothing. The sum matters: unlike a short-circuiting test, it runs both queues in each round.
    void settle() {
        while (queues.runUntilIdle() + mainQueue.runUntilIdle() > 0) {
        }
    }
    UtilityWindowSwitcher& switcher() { return featureSet.windowSwitcher(); }

    RecordingPanel panel;
    std::vector<std::uint64_t> handles;
};

TEST_F(SwitcherTest, CommandTabCyclesAndRaisesTheSelectedWindowWhenCommandGoesUp) {
    EXPECT_FALSE(press(Code::tab, Flags::command)) << "the system never sees Command-Tab";
    EXPECT_FALSE(panel.visible) << "no panel before the list is there";
    settle();
    ASSERT_TRUE(panel.visible);
    ASSERT_EQ(panel.windows.size(), 5u);
    EXPECT_EQ(panel.windows[0].title, "b.txt") << "the focused window first";
    EXPECT_EQ(panel.selection, 1) << "the first press selects the window after the focused one";
    EXPECT_FALSE(release(Code::tab));

    // Two more presses move the selection from 1 to 3, which is the window titled ~, or
    // handles[1].
    press(Code::tab, Flags::command);
    press(Code::tab, Flags::command);
    EXPECT_EQ(panel.selection, 3);
    EXPECT_EQ(panel.shows, 1) << "moving the selection does not rebuild the panel";
    EXPECT_TRUE(commandUp().has_value()) << "the modifier itself passes";
    EXPECT_FALSE(panel.visible);
    settle();
    EXPECT_EQ(panel.windows[3].title, "~");
    EXPECT_EQ(windows.activations(), std::vector<std::uint64_t>{handles[1]});
}

TEST_F(SwitcherTest, ShiftTabWrapsToTheLastAndOnToTheFocusedWindow) {
    // Going back from the focused window at 0 wraps to 4, the last of five; the forward press then
    // wraps from 4 to 0.
    press(Code::tab, Flags::command | Flags::shift);
    settle();
    EXPECT_EQ(panel.selection, 4);
    press(Code::tab, Flags::command);
    EXPECT_EQ(panel.selection, 0);
}

TEST_F(SwitcherTest, ReleasingCommandWhileLoadingRaisesWithoutEverShowingThePanel) {
    press(Code::tab, Flags::command);
    press(Code::tab, Flags::command);  // only moves the index: the list is fetched once
    // Nothing has been drained yet, so there is no list when Command goes up. The two presses are
    // remembered as position 2, and the raise follows once the list arrives.
    commandUp();
    settle();
    EXPECT_EQ(panel.shows, 0);
    EXPECT_EQ(windows.activations(), std::vector<std::uint64_t>{handles[4]}) << "the second after the focused";
}

TEST_F(SwitcherTest, EscapeCancelsAndNeitherOfItsEventsReachesTheApplication) {
    press(Code::tab, Flags::command);
    settle();
    EXPECT_FALSE(press(Code::escape, Flags::command));
    EXPECT_FALSE(panel.visible);
    EXPECT_FALSE(release(Code::escape));
    // With the session cancelled, letting go of Command must no longer raise the selected window.
    commandUp();
    settle();
    EXPECT_TRUE(windows.activations().empty());
}

TEST_F(SwitcherTest, AnyOtherKeyCancelsAndReachesTheApplicationUnchanged) {
    // Tab itself counts as another key when Option or Control is added or Command is absent. Each
    // round opens a new session, which also shows that the cancelled one left nothing behind.
    const std::vector<std::pair<std::uint16_t, std::uint64_t>> keys{{Code::t, Flags::command},
                                                                    {Code::tab, Flags::command | Flags::option},
                                                                    {Code::tab, Flags::command | Flags::control},
                                                                    {Code::tab, 0}};
    for (const auto& [code, flags] : keys) {
        press(Code::tab, Flags::command);
        settle();
        ASSERT_TRUE(panel.visible);
        const auto passed = press(code, flags);
        ASSERT_TRUE(passed.has_value());
        EXPECT_EQ(passed->keyCode, code);
        EXPECT_FALSE(panel.visible);
        EXPECT_FALSE(switcher().sessionOpen());
    }
    commandUp();
    settle();
    EXPECT_TRUE(windows.activations().empty());
}

TEST_F(SwitcherTest, TheSwallowedTabsKeyUpIsSwallowedEvenAfterTheSwitcherWasSwitchedOff) {
    press(Code::tab, Flags::command);
    UtilityInputRuntimeConfiguration off;
    off.homeEnd = true;  // the tap stays installed, the switcher is off
    runtime().start(off);
    // The key-down was swallowed, so its key-up must be too, or the application would see a
    // release without a press. The debt is paid once: the second release passes.
    EXPECT_FALSE(release(Code::tab));
    EXPECT_TRUE(release(Code::tab).has_value()) << "only the one key-up";
}

TEST_F(SwitcherTest, ClickingATileRaisesItsWindowButAnOldPanelsClickDoesNothing) {
    press(Code::tab, Flags::command);
    settle();
    // Copied before the click, because the next show replaces panel.click with the callback of the
    // new session.
    auto oldClick = panel.click;
    panel.click(2);
    settle();
    EXPECT_EQ(windows.activations(), std::vector<std::uint64_t>{handles[4]});

    press(Code::tab, Flags::command);
    settle();
    // Position 4 exists in the new list as well, so it is the callback's age, not its index, that
    // makes the click do nothing.
    oldClick(4);
    settle();
    EXPECT_EQ(windows.activations().size(), 1u);
    EXPECT_TRUE(panel.visible);
}

TEST_F(SwitcherTest, NoWindowsBeepsAndAFailedListOrRaiseIsReported) {
    // An empty list is not an error: the user hears one beep, and neither a panel nor a report
    // follows.
    for (const auto handle : handles) windows.closeWindow(handle);
    press(Code::tab, Flags::command);
    settle();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(panel.shows, 0);
    EXPECT_TRUE(errors.empty());

    windows.setTrusted(false);
    press(Code::tab, Flags::command);
    settle();
    // UtilityWindowList gives accessibilityPermissionRequired when trust is missing, but the kind
    // reported here is accessibilityOperationFailed.
    EXPECT_EQ(errors, std::vector{Kind::accessibilityOperationFailed});
    EXPECT_FALSE(switcher().sessionOpen());
}

TEST_F(SwitcherTest, AFailedRaiseIsReportedOnlyWhileNothingNewerHappened) {
    for (const auto handle : handles) windows.refuseActivating(handle);
    press(Code::tab, Flags::command);
    settle();
    commandUp();
    settle();
    EXPECT_EQ(errors, std::vector{Kind::accessibilityOperationFailed});

    press(Code::tab, Flags::command);
    settle();
    commandUp();
    // Draining queues without mainQueue stops the operation halfway. A call to settle here would
    // deliver the failure before the next press, and a second error would be recorded.
    queues.runUntilIdle();             // the raise fails on the switcher's queue …
    press(Code::tab, Flags::command);  // … while the user already moved on
    settle();
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(SwitcherTest, ALockoutClosesTheSwitcher) {
    UtilityInputRuntimeConfiguration configuration;
    configuration.windowSwitcher = true;
    // This second start replaces the fixture's configuration, so windowSwitcher has to be set
    // again beside the cleaning feature.
    configuration.keyboardCleaning = true;
    runtime().start(configuration);
    press(Code::tab, Flags::command);
    settle();
    ASSERT_TRUE(panel.visible);
    featureSet.startKeyboardCleaning(0);
    settle();
    EXPECT_FALSE(panel.visible);
    EXPECT_FALSE(switcher().sessionOpen());
}

TEST(SwitcherLayout, TilesShrinkToTheMinimumThenTheRowScrolls) {
    // In the first two cases the second value is the screen width less 64: 464 gives 400 and 400
    // gives 336. Ten tiles of 68 need at least 680, so the row has to scroll. Three tiles of 120
    // take 360 and fit in 400. The third value is 76 more than the first each time, as in 68 + 76
    // = 144.
    EXPECT_EQ(UtilityWindowSwitcherLayout::forScreen(400 + 64, 10), (UtilityWindowSwitcherLayout{68, 400, 144}));
    EXPECT_EQ(UtilityWindowSwitcherLayout::forScreen(400, 10), (UtilityWindowSwitcherLayout{68, 336, 144}));
    EXPECT_EQ(UtilityWindowSwitcherLayout::forScreen(1920, 3), (UtilityWindowSwitcherLayout{120, 400, 196}));
}

TEST(SwitcherHeader, ASingleWindowShowsItsApplicationSeveralShowTheirTitles) {
    // The first two entries share an identifier and form a group of two, so each shows its title.
    // The last has the same application name but no identifier; it does not join them, stands
    // alone and shows Editor.
    std::vector<UtilityWindowSnapshot> list{
        {shared::Uuid::random(), "Editor", "a.txt", std::nullopt, "org.example.editor", true},
        {shared::Uuid::random(), "Editor", "b.txt", std::nullopt, "org.example.editor", false},
        {shared::Uuid::random(), "Terminal", "~", std::nullopt, std::nullopt, false},
        {shared::Uuid::random(), "Editor", "c.txt", std::nullopt, std::nullopt, false}};
    EXPECT_EQ(switcherHeader(list, 0), "a.txt");
    EXPECT_EQ(switcherHeader(list, 1), "b.txt");
    EXPECT_EQ(switcherHeader(list, 2), "Terminal");
    EXPECT_EQ(switcherHeader(list, 3), "Editor") << "grouped by its name when it has no identifier";
}

}  // namespace
}  // namespace quillmar::utilities::input
