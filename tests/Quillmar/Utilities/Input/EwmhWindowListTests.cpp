/*
 * Drives UtilityWindowList, and the switcher built over it, against real X11 windows that a
 * running window manager has taken on. A test maps windows with open, reads them back as snapshots
 * and passes a snapshot's id to raiseWindow, while the outcome is read from the X server through
 * desk_ rather than from the list. The window manager answers in its own time, so the tests poll
 * with eventually before a step that depends on an earlier one.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"
#include "Quillmar/Utilities/InputRuntime/UtilityWindowList.h"
#include "Quillmar/Utilities/InputRuntime/UtilityWindowSwitcher.h"
#include "platform/core/ManualQueue.h"
#include "platform/windows/WindowSystem.h"
#include "tests/Quillmar/Utilities/WindowManagerDeskTest.h"
#include "tests/support/Eventually.h"

namespace quillmar::utilities::input {
namespace {

using quillmar::testing::eventually;
using Kind = UtilityInputRuntimeError::Kind;

// The window list over real windows on an X server with a real window manager.
class EwmhWindowListTest : public quillmar::testing::WindowManagerDeskTest {
protected:
    void SetUp() override {
        WindowManagerDeskTest::SetUp();
        // GTEST_SKIP returns only from the function that calls it, so a skip in the base set-up
        // still arrives here; windows_ must not be dereferenced then.
        if (IsSkipped()) return;
        list_ = std::make_unique<UtilityWindowList>(*windows_);
    }

    // A top-level window of the process `pid`, mapped and taken on by the window manager.
    xcb_window_t open(const std::string& title, std::uint32_t pid, const std::string& wmClass,
                      const char* type = "_NET_WM_WINDOW_TYPE_NORMAL") {
        return openWindow(wmClass, pid, type, [&](xcb_window_t window) {
            if (title.empty()) return;
            text(window, desk_->atom("_NET_WM_NAME"), desk_->atom("UTF8_STRING"), title);
            text(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
        });
    }

    // Asks the window manager by the ICCCM client message to the root window, so minimising goes
    // through it as it would for any client. The request is asynchronous: wait for iconic before
    // relying on it.
    void minimise(xcb_window_t window) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = desk_->atom("WM_CHANGE_STATE");
        message.data.data32[0] = 3;  // iconic
        xcb_send_event(desk_->connection(), 0, desk_->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(desk_->connection());
    }

    bool iconic(xcb_window_t window) {
        const auto state = desk_->cardinals(window, "WM_STATE", desk_->atom("WM_STATE"));
        // A window without WM_STATE yields an empty list and counts as not iconic, so a poll
        // simply goes on.
        return !state.empty() && state[0] == 3;
    }

    // The first match wins, so titles must differ within a test. The result refers into `listed`:
    // a caller that passes a temporary has to use or copy the id within the same expression.
    const UtilityWindowSnapshot& find(const std::vector<UtilityWindowSnapshot>& listed, const std::string& title) {
        for (const auto& window : listed)
            if (window.title == title) return window;
        throw std::runtime_error("not listed: " + title);
    }

    std::unique_ptr<UtilityWindowList> list_;
};

TEST_F(EwmhWindowListTest, ListsTheStandardWindowsWithTheActiveOneFirst) {
    open("Plan", 4242, "Notes");
    open("", 4242, "Notes");
    open("Save changes?", 4242, "Notes", "_NET_WM_WINDOW_TYPE_DIALOG");
    open("Clock", 4545, "Panel", "_NET_WM_WINDOW_TYPE_DOCK");
    const auto shell = open("~/work", 4343, "Term");
    ASSERT_TRUE(eventually([&] { return desk_->activeWindow() == shell; })) << "openbox focuses a new window";

    std::vector<UtilityWindowSnapshot> listed;
    // The list is refilled on each attempt, so the checks below run on the very snapshot that met
    // the condition. Of the five windows the dialog and the dock are left out, which gives 3.
    ASSERT_TRUE(eventually([&] {
        listed = list_->availableWindows();
        return listed.size() == 3 && listed[0].isFocused;
    })) << listed.size();
    EXPECT_EQ(listed[0].title, "~/work");
    EXPECT_EQ(listed[0].applicationName, "Term");
    EXPECT_EQ(listed[1].title, "Plan");
    EXPECT_EQ(listed[2].title, "제목 없는 창 2");
    EXPECT_FALSE(listed[1].isFocused);
    EXPECT_EQ(listed[1].bundleIdentifier, "Notes");
}

TEST_F(EwmhWindowListTest, RaisingActivatesTheWindowAndUnminimisesItFirst) {
    const auto plan = open("Plan", 4242, "Notes");
    const auto shell = open("~/work", 4343, "Term");
    ASSERT_TRUE(eventually([&] { return desk_->activeWindow() == shell; }));

    list_->raiseWindow(find(list_->availableWindows(), "Plan").id);
    EXPECT_TRUE(eventually([&] { return desk_->activeWindow() == plan; }));

    minimise(shell);
    // Without this wait the raise could overtake the minimise, and the last check would pass with
    // nothing to unminimise.
    ASSERT_TRUE(eventually([&] { return iconic(shell); })) << "openbox did not minimise the window";
    list_->raiseWindow(find(list_->availableWindows(), "~/work").id);
    EXPECT_TRUE(eventually([&] { return desk_->activeWindow() == shell && !iconic(shell); }));
}

// The window's own icon becomes the application's, as a 128-pixel PNG of its largest size.
TEST_F(EwmhWindowListTest, TheLargestIconBecomesA128PixelPng) {
    const auto plan = open("Plan", 4242, "Notes");
    // Each icon is width, height, then ARGB pixels: 1, 1 and one blue pixel, then 2, 2 and four
    // pixels, nine values in all. The blue one must not show up in the result.
    std::vector<std::uint32_t> icons{1, 1, 0xff0000ffu, 2, 2, 0xffff0000u, 0xffff0000u, 0xffff0000u, 0x8000ff00u};
    xcb_change_property(desk_->connection(), XCB_PROP_MODE_REPLACE, plan, desk_->atom("_NET_WM_ICON"),
                        XCB_ATOM_CARDINAL, 32, static_cast<std::uint32_t>(icons.size()), icons.data());
    xcb_flush(desk_->connection());
    std::optional<std::vector<std::uint8_t>> png;
    ASSERT_TRUE(eventually([&] { return (png = find(list_->availableWindows(), "Plan").iconData).has_value(); }));

    const std::vector<std::uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4),
    // so the next chunk starts at 33, and width and height stand at 16 and 20.
    ASSERT_GT(png->size(), 33u);
    EXPECT_EQ(std::vector<std::uint8_t>(png->begin(), png->begin() + 8), signature);
    const auto word = [&](std::size_t at) {
        return (std::uint32_t{(*png)[at]} << 24) | ((*png)[at + 1] << 16) | ((*png)[at + 2] << 8) | (*png)[at + 3];
    };
    EXPECT_EQ(word(16), 128u);
    EXPECT_EQ(word(20), 128u);
    // The pixels: the 2-by-2 icon scaled up, red at the top left, half-transparent green at the
    // bottom right.
    const std::uint32_t idatLength = word(33);
    // Each row is one filter byte and 128 RGBA pixels, 513 bytes, so 128 rows make 65664. The
    // first pixel therefore starts at index 1, not 0.
    std::vector<std::uint8_t> raw(128 * (128 * 4 + 1));
    uLongf rawSize = raw.size();
    // The IDAT data begins at 41, after the chunk's length at 33 and type at 37. The whole zlib
    // stream has to be in this one chunk for Z_OK.
    ASSERT_EQ(uncompress(raw.data(), &rawSize, png->data() + 41, idatLength), Z_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(raw.begin() + 1, raw.begin() + 5), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    const std::size_t last = raw.size() - 4;
    EXPECT_EQ(std::vector<std::uint8_t>(raw.begin() + static_cast<std::ptrdiff_t>(last), raw.end()),
              (std::vector<std::uint8_t>{0, 255, 0, 128}));
}

TEST_F(EwmhWindowListTest, AClosedWindowIsNotFound) {
    const auto plan = open("Plan", 4242, "Notes");
    const auto id = find(list_->availableWindows(), "Plan").id;
    xcb_destroy_window(desk_->connection(), plan);
    xcb_flush(desk_->connection());
    // The id is stale only once the window manager has dropped the window, so the raise waits for
    // that.
    ASSERT_TRUE(eventually([&] { return !desk_->managed(plan); }));
    try {
        list_->raiseWindow(id);
        ADD_FAILURE() << "raised a closed window";
    } catch (const UtilityInputRuntimeError& error) {
        EXPECT_EQ(error.kind(), Kind::windowNotFound);
    }
}

// The switcher over real windows: Command-Tab, Tab, Command up raises the window two after the
// active one.
TEST_F(EwmhWindowListTest, TheSwitcherCyclesToAndRaisesARealWindow) {
    const auto plan = open("Plan", 4242, "Notes");
    open("Inbox", 4646, "Mail");
    const auto shell = open("~/work", 4343, "Term");
    ASSERT_TRUE(eventually([&] { return desk_->activeWindow() == shell; }));

    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue switcherQueue{UtilityWindowSwitcher::queueLabel, clock};
    std::vector<UtilityInputRuntimeError::Kind> errors;
    UtilityWindowSwitcher switcher{{
        .mainQueue = mainQueue,
        .switcherQueue = switcherQueue,
        .windows = *list_,
        .enabled = [] { return true; },
        .report = [&](const UtilityInputRuntimeError& error) { errors.push_back(error.kind()); },
        .beep = [] {},
    }};
    const auto settle = [&] {
        // Work on one queue can post to the other, so both are run until a pass finds nothing in
        // either.
        while (switcherQueue.runUntilIdle() + mainQueue.runUntilIdle() > 0) {
        }
    };
    platform::InputEvent tab;
    tab.type = platform::InputEventType::keyDown;
    tab.keyCode = platform::InputKeyCode::tab;
    tab.flags = platform::InputEventFlags::command;
    EXPECT_TRUE(switcher.handle(tab.type, tab));
    settle();
    ASSERT_EQ(switcher.windows().size(), 3u);
    EXPECT_EQ(switcher.windows()[0].title, "~/work");
    EXPECT_TRUE(switcher.handle(tab.type, tab));
    platform::InputEvent commandUp;
    // The event carries no command flag, which is what tells the switcher that Command was let go.
    // It is not swallowed, unlike the Tab presses.
    commandUp.type = platform::InputEventType::flagsChanged;
    EXPECT_FALSE(switcher.handle(commandUp.type, commandUp));
    settle();
    // Listed: the active ~/work, then Plan and Inbox in the window manager's order.
    EXPECT_TRUE(eventually([&] { return desk_->activeWindow() != shell; }));
    // One Tab would have stopped at Plan, the second goes on to Inbox; Inbox is told here by being
    // neither of the other two.
    EXPECT_NE(desk_->activeWindow(), plan);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace quillmar::utilities::input
