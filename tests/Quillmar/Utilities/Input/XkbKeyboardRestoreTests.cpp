#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Input/UtilityF18Mapping.h"
#include "Quillmar/Utilities/Input/UtilityKeyboardDeviceController.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/input/HidPeripherals.h"
#include "platform/input/XServerSession.h"
#include "platform/input/XkbKeyMapping.h"
#include "platform/input/XkbKeyRepeat.h"
#include "tests/support/ChangingChild.h"
#include "tests/support/TempDir.h"
#include "tests/support/XSessionDesk.h"

namespace quillmar::utilities::input {
namespace {

constexpr const char* kRepeat = platform::KeyRepeatProperty::keyRepeat;
constexpr const char* kDelay = platform::KeyRepeatProperty::initialKeyRepeat;

// One run of the app's keyboard side against the test's X server: the key remapping and the key
// repeat with their journals in a defaults file, tied to the server's session, as the app builds
// them at "/".
struct AppKeyboards {
    AppKeyboards(const std::string& display, const std::filesystem::path& folder)
        : defaults(folder / "defaults.json"),
          session(display),
          keymaps(
              display,
              [](const platform::XInputKeyboard& keyboard) { return static_cast<std::uint64_t>(keyboard.deviceID); }),
          repeat(display),
          log(folder / "Logs", logQueue, clock, console.log()),
          mapping(keymaps, defaults, session.currentBootSession(), log, console.log()),
          keyboards(inventory, repeat, pressHold, manager, defaults, session.currentBootSession(), mainQueue) {
        platform::HidServiceInfo board;
        board.registryID = 101;
        board.vendorID = 1452;
        board.productID = 834;
        board.serialNumber = "K1";
        board.keyboard = true;
        inventory.set({board});
    }

    platform::FileDefaultsStore defaults;
    platform::XServerSession session;
    platform::XkbKeyMapping keymaps;
    platform::XkbKeyRepeat repeat;
    platform::ManualClock clock;
    platform::ManualQueue logQueue{"log", clock};
    platform::ManualQueue mainQueue{"main", clock};
    platform::CapturedLog console;
    UtilityActivityLog log;
    UtilityF18Mapping mapping;
    platform::SimulatedHidInventory inventory;
    platform::SimulatedPressHold pressHold;
    platform::SimulatedHidDeviceManager manager;
    UtilityKeyboardDeviceController keyboards;
};

class XkbKeyboardRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desk.skipReason().empty()) GTEST_SKIP() << desk.skipReason();
        ASSERT_EQ(desk.failure(), "");
        onlooker = XOpenDisplay(desk.display().c_str());
        ASSERT_NE(onlooker, nullptr);
        keyboard = static_cast<int>(platform::XkbKeyMapping(desk.display(),
                                                            [](const platform::XInputKeyboard& k) {
                                                                return static_cast<std::uint64_t>(k.deviceID);
                                                            })
                                        .serviceIDs()
                                        .front());
    }
    void TearDown() override {
        if (onlooker) XCloseDisplay(onlooker);
    }

    // What a second client sees: Caps Lock's symbol on the remapped keyboard, and the server's
    // repeat interval and delay in milliseconds.
    KeySym capsLockKey() {
        XkbDescPtr keymap = XkbGetMap(onlooker, XkbAllClientInfoMask, static_cast<unsigned>(keyboard));
        const KeySym symbol = XkbKeySym(keymap, 66, 0);
        XkbFreeKeyboard(keymap, 0, True);
        return symbol;
    }
    std::pair<unsigned, unsigned> serverRepeat() {
        XkbDescPtr keymap = XkbAllocKeyboard();
        XkbGetControls(onlooker, XkbRepeatKeysMask, keymap);
        const std::pair<unsigned, unsigned> values{keymap->ctrls->repeat_interval, keymap->ctrls->repeat_delay};
        XkbFreeKeyboard(keymap, 0, True);
        return values;
    }

    testing::XSessionDesk desk;
    testing::TempDir folder;
    Display* onlooker = nullptr;
    int keyboard = 0;
};

// The process that changed the keyboard dies at once (SIGKILL: no restore of its own runs). The
// server keeps the changes; the next start puts back what its journals say.
TEST_F(XkbKeyboardRestoreTest, TheNextStartPutsBackWhatAKilledRunChanged) {
    const auto repeatBefore = serverRepeat();
    ASSERT_EQ(capsLockKey(), static_cast<KeySym>(XK_Caps_Lock));
    quillmar::testing::ChangingChild child([&](const auto& holding) {
        {
            AppKeyboards app(desk.display(), folder.path());
            app.mapping.apply(
                {{{static_cast<std::uint64_t>(keyboard)}, {UtilityLanguageSwitchKey::capsLock}, false, false}});
            app.keyboards.setRepeat(app.keyboards.devices().at(0), 4.0 / 3.0, 15);
        }
        holding(true);
    });
    ASSERT_EQ(child.answer(), true) << "the first run could not change the keyboard: " << child.failure();
    child.kill();

    EXPECT_EQ(capsLockKey(), static_cast<KeySym>(XK_F17)) << "the server keeps what the dead run changed";
    EXPECT_EQ(serverRepeat(), (std::pair<unsigned, unsigned>{22, 250}));

    AppKeyboards next(desk.display(), folder.path());
    next.mapping.restore();
    next.keyboards.restoreProfileOverrides();
    EXPECT_EQ(capsLockKey(), static_cast<KeySym>(XK_Caps_Lock));
    EXPECT_EQ(serverRepeat(), repeatBefore);
    EXPECT_FALSE(next.defaults.contains(UtilityF18Mapping::serviceJournalKey));
    EXPECT_FALSE(next.defaults.contains(UtilityKeyboardDeviceController::repeatJournalKey));
}

// A journal written under another X server is stale: that server's keymaps and repeat are gone,
// so nothing is written to this one.
TEST_F(XkbKeyboardRestoreTest, AJournalOfAnotherServerIsDroppedUnused) {
    {
        AppKeyboards app(desk.display(), folder.path());
        app.mapping.apply(
            {{{static_cast<std::uint64_t>(keyboard)}, {UtilityLanguageSwitchKey::capsLock}, false, false}});
        auto journal = *app.defaults.dictionary(UtilityF18Mapping::serviceJournalKey);
        for (auto& [key, entry] : journal.items()) entry["boot"] = "x11:an-earlier-server";
        app.defaults.setValue(UtilityF18Mapping::serviceJournalKey, journal);
    }
    AppKeyboards next(desk.display(), folder.path());
    next.mapping.restore();
    EXPECT_EQ(capsLockKey(), static_cast<KeySym>(XK_F17)) << "nothing of this server's is undone";
    EXPECT_FALSE(next.defaults.contains(UtilityF18Mapping::serviceJournalKey));
}

}  // namespace
}  // namespace quillmar::utilities::input
