#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/InputRuntime/UtilityF18Mapping.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDeviceController.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardRestore.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/SerialQueue.h"
#include "platform/input/HidPeripherals.h"
#include "platform/input/X11InputEventSystem.h"
#include "platform/input/XServerSession.h"
#include "platform/input/XkbInputSources.h"
#include "platform/input/XkbKeyMapping.h"
#include "platform/input/XkbKeyRepeat.h"
#include "tests/Quillmar/Utilities/Input/InputRuntimeFixture.h"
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
        inventory.set({testing::keyboardK1()});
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

    quillmar::testing::XSessionDesk desk;
    quillmar::testing::TempDir folder;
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

// Everything that makes each keyboard of the session what it is, as another client reads it:
// every key's groups, types, symbols, actions and modifiers, the per-key repeat and the repeat
// rate.
using KeyboardsState = std::map<int, std::map<std::string, std::vector<unsigned long>>>;

KeyboardsState keyboardsState(Display* display) {
    KeyboardsState state;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int index = 0; index < count; ++index) {
        if (devices[index].use != XISlaveKeyboard && devices[index].use != XIMasterKeyboard) continue;
        const int device = devices[index].deviceid;
        XkbDescPtr keymap =
            XkbGetMap(display, XkbAllClientInfoMask | XkbAllServerInfoMask, static_cast<unsigned>(device));
        if (!keymap) continue;
        XkbGetControls(display, XkbPerKeyRepeatMask | XkbRepeatKeysMask, keymap);
        auto& keys = state[device];
        for (unsigned key = keymap->min_key_code; key <= keymap->max_key_code; ++key) {
            auto& words = keys["key " + std::to_string(key)];
            const XkbSymMapRec& map = keymap->map->key_sym_map[key];
            words = {map.group_info, map.width, keymap->map->modmap[key], keymap->server->vmodmap[key],
                     keymap->server->c_explicit[key]};
            for (int group = 0; group < XkbKeyNumGroups(keymap, key); ++group) words.push_back(map.kt_index[group]);
            for (int at = 0; at < XkbKeyNumSyms(keymap, key); ++at) words.push_back(XkbKeySymsPtr(keymap, key)[at]);
            for (int at = 0; XkbKeyHasActions(keymap, key) && at < XkbKeyNumActions(keymap, key); ++at)
                words.push_back(XkbKeyActionsPtr(keymap, key)[at].type);
        }
        if (keymap->ctrls) {
            keys["per-key repeat"].assign(keymap->ctrls->per_key_repeat, keymap->ctrls->per_key_repeat + 32);
            keys["repeat rate"] = {keymap->ctrls->repeat_delay, keymap->ctrls->repeat_interval};
        }
        XkbFreeKeyboard(keymap, 0, True);
    }
    XIFreeDeviceInfo(devices);
    return state;
}

// What differs, for the failure message.
std::string differences(const KeyboardsState& before, const KeyboardsState& after) {
    std::ostringstream text;
    for (const auto& [device, keys] : before) {
        const auto now = after.find(device);
        if (now == after.end()) {
            text << "keyboard " << device << " is gone; ";
            continue;
        }
        for (const auto& [name, words] : keys) {
            if (now->second.count(name) != 0 && now->second.at(name) == words) continue;
            text << "keyboard " << device << " " << name << ":";
            for (const auto word : words) text << " " << std::hex << word;
            text << " ->";
            if (now->second.count(name) != 0)
                for (const auto word : now->second.at(name)) text << " " << std::hex << word;
            text << std::dec << "; ";
        }
    }
    return text.str();
}

// The app at "/" as far as the session's keyboards go: what it puts back at every start, the
// other maker's layout (Option and Command swapped) with the key repeat of its profile, the
// event tap with right Command as the language key, and what it puts back at the quit.
struct KeyboardApp {
    KeyboardApp(const std::string& display, const std::filesystem::path& folder, int keyboard)
        : display(display), keyboards(display, folder), sources(display), keyboard(keyboard) {}

    void start() {
        keyboards.keymaps.restoreKeymaps();
        sources.restoreSources();
    }
    void swapModifiers() {
        keyboards.mapping.apply({{{static_cast<std::uint64_t>(keyboard)}, {}, true, false}});
        keyboards.keyboards.setRepeat(keyboards.keyboards.devices().at(0), 4.0 / 3.0, 15);
        typeOnTheKeyboard();
    }
    // The user types on the swapped keyboard (Shift, which the swap leaves alone): the server
    // gives the session's keyboard that keyboard's keymap.
    void typeOnTheKeyboard() {
        Display* hands = XOpenDisplay(display.c_str());
        if (!hands) return;
        const KeyCode shift = XKeysymToKeycode(hands, XK_Shift_L);
        XTestFakeKeyEvent(hands, shift, True, CurrentTime);
        XTestFakeKeyEvent(hands, shift, False, CurrentTime);
        XSync(hands, False);
        XCloseDisplay(hands);
    }
    void takeRightCommand() {
        events = platform::X11InputEventSystem::open(display, tapQueue);
        if (!events) return;
        tap = events->createTap(
            ~0ULL, [](auto, platform::InputEvent event, auto) { return std::optional(event); },
            platform::InputGrabs{.grabs = {{.kind = platform::InputGrab::Kind::key,
                                            .keyCode = platform::InputKeyCode::rightCommand,
                                            .anyModifiers = true,
                                            .feature = "language key"}},
                                 .refused = {},
                                 .keyboardLockFeature = {},
                                 .rightCommandWithoutCommand = true});
        events->flush(std::chrono::seconds(30));
    }
    void quitMappings() { restore.restoreKeyMappings(); }
    void quitOverrides() { restore.restoreProfileOverrides(); }
    void quitTap() {
        tap.reset();
        if (events) events->flush(std::chrono::seconds(30));
        events.reset();
    }

    std::string display;
    AppKeyboards keyboards;
    platform::XkbInputSources sources;
    int keyboard;
    UtilityKeyboardRestore restore{keyboards.mapping, sources, keyboards.keyboards, keyboards.log};
    platform::SerialQueue tapQueue{"tap-main"};
    std::unique_ptr<platform::X11InputEventSystem> events;
    std::unique_ptr<platform::InputEventTap> tap;
};

// A run of the app, step by step: it starts, turns both features on and quits.
using Step = std::function<void(KeyboardApp&)>;
const std::vector<std::pair<const char*, Step>>& runSteps() {
    static const std::vector<std::pair<const char*, Step>> steps{
        {"start", [](KeyboardApp& app) { app.start(); }},
        {"layout swapped", [](KeyboardApp& app) { app.swapModifiers(); }},
        {"right Command taken", [](KeyboardApp& app) { app.takeRightCommand(); }},
        {"quit: mappings put back", [](KeyboardApp& app) { app.quitMappings(); }},
        {"quit: overrides put back", [](KeyboardApp& app) { app.quitOverrides(); }},
        {"quit: tap gone", [](KeyboardApp& app) { app.quitTap(); }},
    };
    return steps;
}

class XkbCrashCycleTest : public XkbKeyboardRestoreTest,
                          public ::testing::WithParamInterface<std::pair<const char*, const char*>> {
protected:
    // A run killed outright (SIGKILL) once it has made the first `steps` steps.
    void killedAfter(std::size_t steps) {
        quillmar::testing::ChangingChild child([&](const auto& holding) {
            KeyboardApp app(desk.display(), folder.path(), keyboard);
            for (std::size_t step = 0; step < steps; ++step) runSteps()[step].second(app);
            holding(true);
        });
        ASSERT_EQ(child.answer(), true) << child.failure();
        child.kill();
    }
    // A run that starts, turns both features on and quits, every step of it.
    void wholeRun() {
        KeyboardApp app(desk.display(), folder.path(), keyboard);
        for (const auto& [name, step] : runSteps()) step(app);
    }
};

// The other maker's layout and right Command as the language key, both on, on either of the
// server's key-code sets. The run is killed after each of its steps, and again at each step of
// the run after it; the next run that gets to its quit leaves every keyboard exactly as it was at
// the start: keymap, modifiers and per-key repeat.
TEST_P(XkbCrashCycleTest, EveryKeyboardIsAsItWasAfterACrashAtAnyStepAStartAndAQuit) {
    const auto [keycodes, symbols] = GetParam();
    ASSERT_TRUE(desk.loadKeymap(keycodes, symbols));
    const auto before = keyboardsState(onlooker);
    const auto steps = runSteps().size() - 1;  // killed after the last step, the run has ended
    for (std::size_t first = 1; first <= steps; ++first) {
        SCOPED_TRACE(std::string("killed after: ") + runSteps()[first - 1].first);
        killedAfter(first);
        // The next run is killed too, at every step, where the first left both features on.
        if (first == 3)
            for (std::size_t second = 1; second <= steps; ++second) {
                SCOPED_TRACE(std::string("and the next run after: ") + runSteps()[second - 1].first);
                killedAfter(second);
            }
        wholeRun();
        const auto after = keyboardsState(onlooker);
        EXPECT_TRUE(after == before) << differences(before, after);
        EXPECT_FALSE(platform::FileDefaultsStore(folder.path() / "defaults.json")
                         .contains(UtilityF18Mapping::serviceJournalKey));
    }
}

INSTANTIATE_TEST_SUITE_P(KeyCodeSets, XkbCrashCycleTest,
                         ::testing::Values(std::pair{"evdev+aliases(qwerty)", "pc+us+inet(evdev)"},
                                           std::pair{"xfree86+aliases(qwerty)", "pc+us"}));

}  // namespace
}  // namespace quillmar::utilities::input
