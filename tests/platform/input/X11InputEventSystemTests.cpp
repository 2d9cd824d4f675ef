/*
 * Tests the event system against a real X server, with a desk that plays the user, the focused
 * application and other programs. Typed input reaches the tap if it is grabbed or the keyboard is
 * locked; the tap's answer drops it or passes it on, and the desk reports what the application
 * received. The grabs and keymap changes are made asynchronously, so tests flush after changing a
 * tap, settle after typing and poll for what comes from other threads. Two tests kill a child
 * process to see what outlives it. The rest cover typing observers, device resolution and the
 * refusal on Wayland.
 */
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "platform/core/SerialQueue.h"
#include "platform/input/InputBackends.h"
#include "platform/input/X11InputEventSystem.h"
#include "platform/input/X11KeyboardActivity.h"
#include "platform/input/XkbKeyMapping.h"
#include "platform/x11/XConnection.h"
#include "tests/support/ChangingChild.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/XSessionDeskTest.h"

namespace quillmar::platform {
namespace {

using testing::eventually;
using testing::XSessionDesk;
using Kind = XSessionDesk::Received::Kind;
namespace Key = InputKeyCode;
namespace Flags = InputEventFlags;

// The letter A has key code 0 in the numbering the tap uses, so zero is a real key and cannot
// serve to mean "no key".
constexpr std::uint16_t keyA = 0;

// By default the key is grabbed whatever modifiers are held. Pass false for `any` to grab it with
// exactly `flags`. The feature name ties grabs together: they are refused as a group and reported
// under that name.
InputGrab keyGrab(std::uint16_t keyCode, std::string feature, std::uint64_t flags = 0, bool any = true) {
    return InputGrab{.kind = InputGrab::Kind::key,
                     .keyCode = keyCode,
                     .flags = flags,
                     .anyModifiers = any,
                     .feature = std::move(feature)};
}

// The numbers are the tap's and not X's: 3 is the button X calls 8, and 4 is the one it calls 9.
InputGrab buttonGrab(std::int64_t button, std::string feature) {
    return InputGrab{.kind = InputGrab::Kind::button, .mouseButtonNumber = button, .feature = std::move(feature)};
}

// Looks at kind and keysym and ignores modifiers, so a test that cares about the state has to
// examine the events itself.
bool has(const std::vector<XSessionDesk::Received>& received, Kind kind, std::uint64_t keysym) {
    for (const auto& event : received)
        if (event.isKey(kind, keysym)) return true;
    return false;
}

// What the tap was shown, as the main thread saw it.
struct Seen {
    InputEventType type;
    InputEvent event;
    InputEventOrigin origin;
};

// Sets up one event system per test and records what its tap is shown. The callbacks come from
// another thread than the test body, so the recorded vectors are guarded by the mutex and read as
// copies through seen() and refused().
class X11InputEventSystemTest : public testing::XSessionDeskTest {
protected:
    void SetUp() override {
        testing::XSessionDeskTest::SetUp();
        // A skip or a fatal failure in the base class returns from that function alone, so it has
        // to be looked for here before the desk is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // F17 is no key of the server's keyboard: the desk gives it one before the system reads
        // the keyboard.
        ASSERT_NE(desk_.keycodeFor(XK_F17), 0U);
        system_ = X11InputEventSystem::open(desk_.display(), main_);
        ASSERT_NE(system_, nullptr);
    }
    // The tap goes first, since it was made by the system. Doing both here also matters for the
    // recorder: the members are destroyed in reverse order, so the mutex and the vectors would
    // otherwise be gone while a callback could still write to them.
    void TearDown() override {
        tap_.reset();
        system_.reset();
    }

    // A tap that drops what `drop` says and records everything it is shown.
    // Posts the key's press and its release with `flags` held; false when either was refused.
    bool pressAndRelease(std::int64_t keyCode, std::uint64_t flags = 0) {
        InputEvent down;
        down.type = InputEventType::keyDown;
        down.keyCode = keyCode;
        down.flags = flags;
        InputEvent up = down;
        up.type = InputEventType::keyUp;
        // A refused press ends it: the release is not posted, so the application never gets a
        // release without its press.
        return system_->post(down) && system_->post(up);
    }
    // Installs a tap and waits until it is in effect. It may be called while an earlier tap
    // exists: the new one is created first, and the assignment then destroys the old one, which
    // must leave the new one working.
    void tapWith(std::vector<InputGrab> grabs, std::function<bool(const Seen&)> drop,
                 bool rightCommandWithoutCommand = false) {
        tap_ = system_->createTap(
            ~0ULL,
            [this, drop](InputEventType type, InputEvent event, InputEventOrigin origin) -> std::optional<InputEvent> {
                Seen seen{type, event, origin};
                {
                    // The lock covers just the recording. The predicate runs outside it, so it may
                    // call seen() without deadlocking on a mutex that is not recursive.
                    std::lock_guard lock(mutex_);
                    seen_.push_back(seen);
                }
                // No event as an answer drops the input; the event itself lets it through to the
                // application.
                if (drop(seen)) return std::nullopt;
                return event;
            },
            InputGrabs{.grabs = std::move(grabs),
                       .refused =
                           [this](const std::string& feature) {
                               // Called with a feature's name when its grabs could not be had.
                               // Each call is recorded, so a feature reported twice would show up
                               // as two entries.
                               std::lock_guard lock(mutex_);
                               refused_.push_back(feature);
                           },
                       .keyboardLockFeature = "lockout",
                       .rightCommandWithoutCommand = rightCommandWithoutCommand});
        ASSERT_NE(tap_, nullptr);
        // Without this wait the desk could type before the server has the grabs, and the key would
        // go straight to the application.
        ASSERT_TRUE(system_->flush(std::chrono::seconds(30)));
    }

    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::string> refused() {
        std::lock_guard lock(mutex_);
        return refused_;
    }
    // Polls, because the event travels through the server and another thread. It searches
    // everything recorded so far, so an older event of the same kind also satisfies it; clear the
    // record first when that matters.
    bool tapSaw(InputEventType type, std::int64_t keyCode) {
        return eventually([&] {
            for (const auto& entry : seen())
                if (entry.type == type && entry.event.keyCode == keyCode) return true;
            return false;
        });
    }

    // Declared first and so destroyed last: the event system is given this queue when it is opened
    // and must not outlive it.
    SerialQueue main_{"main"};
    std::unique_ptr<X11InputEventSystem> system_;
    std::unique_ptr<InputEventTap> tap_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::vector<std::string> refused_;
};

TEST_F(X11InputEventSystemTest, AGrabbedKeyIsDroppedOrReplayedAsTheTapSaysAndOtherKeysPassUnseen) {
    // F17 is taken with any modifiers and Tab with Command alone. The tap drops the first and
    // passes the second, so the test sees both answers and, with plain Tab and A, two keys that
    // were not grabbed.
    tapWith({keyGrab(Key::f17, "fast switching"), keyGrab(Key::tab, "switcher", Flags::command, false)},
            [](const Seen& seen) { return seen.event.keyCode == Key::f17; });

    ASSERT_TRUE(desk_.typeKey(XK_F17));
    ASSERT_TRUE(desk_.typeKey(XK_Tab, {XK_Super_L}));
    ASSERT_TRUE(desk_.typeKey(XK_a));
    ASSERT_TRUE(desk_.typeKey(XK_Tab));
    const auto received = desk_.settle();
    ASSERT_TRUE(received.has_value());

    EXPECT_FALSE(has(*received, Kind::keyPress, XK_F17)) << "dropped by the tap";
    std::vector<XSessionDesk::Received> tabs;
    for (const auto& event : *received)
        if (event.keysym == XK_Tab && event.kind == Kind::keyPress) tabs.push_back(event);
    // In the order typed, the first Tab is the one with Command held and the second is plain.
    // Losing the replay would leave one.
    ASSERT_EQ(tabs.size(), 2U) << "Command-Tab replayed untouched, plain Tab never grabbed";
    EXPECT_NE(tabs[0].state & XSessionDesk::mod4Mask, 0U);
    EXPECT_FALSE(tabs[0].synthetic) << "replayed as the server's own event, not sent";
    EXPECT_TRUE(has(*received, Kind::keyPress, XK_a));

    // Taken after settle, when the typed keys have gone through, so the counts below are final.
    const auto shown = seen();
    std::size_t f17Downs = 0, tabDowns = 0;
    for (const auto& entry : shown) {
        EXPECT_NE(entry.event.keyCode, keyA) << "a key nobody grabbed is never shown to the tap";
        if (entry.type == InputEventType::keyDown && entry.event.keyCode == Key::f17) ++f17Downs;
        if (entry.type == InputEventType::keyDown && entry.event.keyCode == Key::tab) {
            ++tabDowns;
            EXPECT_NE(entry.event.flags & Flags::command, 0U);
            // The desk held Super_L, so the flags must name the left key as well as Command in
            // general.
            EXPECT_NE(entry.event.flags & Flags::leftCommandDevice, 0U);
            EXPECT_EQ(entry.origin, InputEventOrigin::elsewhere);
        }
    }
    EXPECT_EQ(f17Downs, 1U);
    EXPECT_EQ(tabDowns, 1U) << "plain Tab is not the switcher's shortcut";
}

TEST_F(X11InputEventSystemTest, AModifierTakenAsALanguageKeyIsDroppedAndItsReleaseStillReachesTheTap) {
    // The predicate matches the press and the release. Dropping one alone would leave the
    // application with a key that is stuck or a release it cannot explain.
    tapWith({keyGrab(Key::rightCommand, "language key")},
            [](const Seen& seen) { return seen.event.keyCode == Key::rightCommand; });
    ASSERT_TRUE(desk_.keyDown(XK_Super_R));
    ASSERT_TRUE(desk_.keyUp(XK_Super_R));
    ASSERT_TRUE(desk_.typeKey(XK_a));
    const auto received = desk_.settle();
    ASSERT_TRUE(received.has_value());
    EXPECT_FALSE(has(*received, Kind::keyPress, XK_Super_R));
    EXPECT_FALSE(has(*received, Kind::keyRelease, XK_Super_R)) << "nor half of it";
    EXPECT_TRUE(has(*received, Kind::keyPress, XK_a)) << "the keyboard is not kept after the modifier's release";

    std::vector<std::uint64_t> rightCommandBits;
    ASSERT_TRUE(eventually([&] {
        // Each poll goes through the whole record again, so the list has to be emptied or the same
        // events would be counted twice.
        rightCommandBits.clear();
        for (const auto& entry : seen())
            if (entry.type == InputEventType::flagsChanged && entry.event.keyCode == Key::rightCommand)
                rightCommandBits.push_back(entry.event.flags & (Flags::rightCommandDevice | Flags::command));
        return rightCommandBits.size() == 2;
    })) << ::testing::PrintToString(rightCommandBits);
    // The press carries the Command flag and the bit for the right-hand key; the release carries
    // neither, since the flags describe the state after the change.
    EXPECT_EQ(rightCommandBits, (std::vector<std::uint64_t>{Flags::rightCommandDevice | Flags::command, 0}))
        << "pressed, then released";
}

// The modifier bits of the right Command key (evdev 134) on one keyboard, as any client reads them.
unsigned rightSuperModifiers(const std::string& displayName, int device) {
    // A fresh connection reads the server's keymap itself and not a copy the event system might
    // hold.
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return ~0U;
    // All bits set marks a failed read, so that it cannot be mistaken for a key with no modifiers.
    unsigned modifiers = ~0U;
    if (XkbDescPtr keymap = XkbGetMap(display, XkbAllClientInfoMask, static_cast<unsigned>(device))) {
        // Key codes are the evdev number plus 8: the right Super key is 126, hence 134. This holds
        // for the evdev key-code set alone; tests that load another set look the code up.
        modifiers = keymap->map->modmap[134];
        XkbFreeKeyboard(keymap, 0, True);
    }
    XCloseDisplay(display);
    return modifiers;
}

// The id of every keyboard the server has, the one whose name is given first when it has one.
std::vector<int> keyboardsOf(const std::string& displayName, const std::string& first = "") {
    Display* display = XOpenDisplay(displayName.c_str());
    std::vector<int> ids;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int index = 0; index < count; ++index) {
        // Masters are kept along with the physical keyboards, because each has a keymap of its own
        // and applications may be shown the master's.
        if (devices[index].use != XISlaveKeyboard && devices[index].use != XIMasterKeyboard) continue;
        // Compares the text, since one side is a std::string. When no name matches, the server's
        // order stands and front() is simply its first keyboard.
        if (devices[index].name == first)
            ids.insert(ids.begin(), devices[index].deviceid);
        else
            ids.push_back(devices[index].deviceid);
    }
    XIFreeDeviceInfo(devices);
    XCloseDisplay(display);
    return ids;
}

// The letter typed with the right Command key held, as the application received it.
std::optional<unsigned> stateOfCWithRightCommand(XSessionDesk& desk) {
    // Right Command is held around the letter. An input the server would not take gives no value,
    // which callers can tell from a state of zero.
    if (!desk.keyDown(XK_Super_R) || !desk.typeKey(XK_c) || !desk.keyUp(XK_Super_R)) return std::nullopt;
    const auto received = desk.settle();
    if (!received) return std::nullopt;
    for (const auto& event : *received)
        if (event.isKey(Kind::keyPress, XK_c)) return event.state;
    return std::nullopt;
}

TEST_F(X11InputEventSystemTest, TheRightCommandLanguageKeyTypesNoCommandOnAnyKeyboardWhileTheTapWantsIt) {
    const auto dropRightCommand = [](const Seen& seen) { return seen.event.keyCode == Key::rightCommand; };
    // The last argument asks for the modifier to be taken off the right Command key in the keymap.
    // Grabbing the key is not enough, as the server would still count it as held when the C
    // arrives.
    tapWith({keyGrab(Key::rightCommand, "language key")}, dropRightCommand, true);
    auto state = stateOfCWithRightCommand(desk_);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state & XSessionDesk::mod4Mask, 0U) << "right Command and C is no copy";
    EXPECT_TRUE(tapSaw(InputEventType::flagsChanged, Key::rightCommand)) << "the tap still hears the key";
    // Every keyboard is checked, not just the one typed on, since the modifier is a property of
    // each keymap.
    for (const int keyboard : keyboardsOf(desk_.display()))
        EXPECT_EQ(rightSuperModifiers(desk_.display(), keyboard), 0U) << "keyboard " << keyboard;
    // Left Command keeps its meaning.
    ASSERT_TRUE(desk_.typeKey(XK_c, {XK_Super_L}));
    auto received = desk_.settle();
    ASSERT_TRUE(received.has_value());
    ASSERT_TRUE(has(*received, Kind::keyPress, XK_c));
    for (const auto& event : *received) {
        if (event.isKey(Kind::keyPress, XK_c)) {
            EXPECT_NE(event.state & XSessionDesk::mod4Mask, 0U);
        }
    }

    // A keyboard the server adds while the tap runs loses it too.
    {
        Display* display = XOpenDisplay(desk_.display().c_str());
        // The fields are the request, the name, whether it sends core events and whether it is
        // enabled. The server derives the names of the new devices from this one, which is why
        // "Second XTEST keyboard" is looked up below.
        XIAddMasterInfo add{XIAddMaster, const_cast<char*>("Second"), True, True};
        XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        // Makes sure the server has carried out the request before the connection is closed.
        XSync(display, False);
        XCloseDisplay(display);
    }
    const int second = keyboardsOf(desk_.display(), "Second XTEST keyboard").front();
    // The event system learns of the new keyboard from the server's notice, some time after it
    // exists, so the change is awaited and not read once.
    EXPECT_TRUE(eventually([&] { return rightSuperModifiers(desk_.display(), second) == 0U; }));

    // The same tap without the switch: Command again, on every keyboard.
    tapWith({keyGrab(Key::rightCommand, "language key")}, dropRightCommand, false);
    // The old tap has just been replaced by one that does not want the switch, so the modifier
    // must have been given back on all keyboards, the added one included.
    state = stateOfCWithRightCommand(desk_);
    ASSERT_TRUE(state.has_value());
    EXPECT_NE(*state & XSessionDesk::mod4Mask, 0U);
    for (const int keyboard : keyboardsOf(desk_.display()))
        EXPECT_NE(rightSuperModifiers(desk_.display(), keyboard), 0U) << "keyboard " << keyboard;
    EXPECT_TRUE(refused().empty());
}

// A key of one keyboard as another client reads it: its unshifted keysym and its modifiers.
std::pair<KeySym, unsigned> keyOf(const std::string& displayName, int device, unsigned code) {
    Display* display = XOpenDisplay(displayName.c_str());
    std::pair<KeySym, unsigned> key{NoSymbol, ~0U};
    if (XkbDescPtr keymap = XkbGetMap(display, XkbAllClientInfoMask, static_cast<unsigned>(device))) {
        // The first symbol is the one typed without Shift. A key without symbols is answered with
        // NoSymbol, so that the symbol table is not read for it.
        key = {XkbKeyNumSyms(keymap, code) ? XkbKeySym(keymap, code, 0) : NoSymbol, keymap->map->modmap[code]};
        XkbFreeKeyboard(keymap, 0, True);
    }
    XCloseDisplay(display);
    return key;
}

// Option and Command swapped on one keyboard while right Command is the language key, on both of
// the server's key-code sets: the key that types Right Super now (the right Option key) is the
// one taken and the one without its modifier, and the right Command key, which types Right Alt
// now, keeps Alt. The other keyboard, not swapped, loses the modifier on its own right Command.
TEST_F(X11InputEventSystemTest, WithOptionAndCommandSwappedTheLanguageKeyIsWhereRightSuperIsAndAltStays) {
    const int swapped = keyboardsOf(desk_.display(), "Virtual core XTEST keyboard").front();
    const int other = keyboardsOf(desk_.display(), "Xvfb keyboard").front();
    auto x = XConnection::open(desk_.display());
    ASSERT_NE(x, nullptr);
    // The function gives each keyboard the ID that the mapping knows it by. Using the X device ID
    // itself lets the writes below address a keyboard directly.
    XkbKeyMapping mapping(desk_.display(), [](const XInputKeyboard& keyboard) { return keyboard.deviceID; });
    const auto entry = [](std::uint64_t source, std::uint64_t destination) {
        return HidKeyMappingEntry{{hidKeyMappingSourceKey, source}, {hidKeyMappingDestinationKey, destination}};
    };
    // Page 7 in the upper half, the usage in the lower: E2 and E3 are the left Alt and GUI keys,
    // E6 and E7 the right ones.
    constexpr std::uint64_t leftOption = 0x7000000E2, leftCommand = 0x7000000E3, rightOption = 0x7000000E6,
                            rightCommand = 0x7000000E7;
    const auto dropRightCommand = [](const Seen& seen) { return seen.event.keyCode == Key::rightCommand; };
    for (const auto& [keycodes, symbols] :
         {std::pair{"evdev+aliases(qwerty)", "pc+us+inet(evdev)"}, std::pair{"xfree86+aliases(qwerty)", "pc+us"}}) {
        SCOPED_TRACE(keycodes);
        ASSERT_TRUE(desk_.loadKeymap(keycodes, symbols));
        // The codes are looked up anew in each round, because the two key-code sets number these
        // keys differently and a fixed 134 would be wrong in one of them.
        const auto rightAltKey = XkbKeymapLayering::keycodeOf(x.get(), swapped, rightOption);
        const auto rightSuperKey = XkbKeymapLayering::keycodeOf(x.get(), swapped, rightCommand);
        ASSERT_TRUE(rightAltKey && rightSuperKey);
        // The window manager's own shortcuts have moved off these keys' codes.
        ASSERT_TRUE(eventually([&] { return desk_.keyFree(*rightAltKey) && desk_.keyFree(*rightSuperKey); }));
        // Each entry maps one way, so a swap takes two for each side, four in all.
        mapping.write(swapped, {entry(leftOption, leftCommand), entry(leftCommand, leftOption),
                                entry(rightOption, rightCommand), entry(rightCommand, rightOption)});
        // No tap is installed at this point in either round, so nothing can be recording. Without
        // the clearing, tapSaw in the second round would be satisfied by the first round's key.
        seen_.clear();
        tapWith({keyGrab(Key::rightCommand, "language key")}, dropRightCommand, true);

        // After the swap the physical right Option key is the one that types Super_R, and it must
        // have lost its modifier. The check goes by what the key types now and not by its
        // position.
        EXPECT_EQ(keyOf(desk_.display(), swapped, *rightAltKey), (std::pair<KeySym, unsigned>{XK_Super_R, 0}))
            << "the right Option key types Right Super, without Command";
        EXPECT_EQ(keyOf(desk_.display(), swapped, *rightSuperKey), (std::pair<KeySym, unsigned>{XK_Alt_R, Mod1Mask}))
            << "the right Command key types Right Alt and keeps it";
        // This keyboard has no swap, so the same two codes must show the opposite symbols.
        EXPECT_EQ(keyOf(desk_.display(), other, *rightSuperKey), (std::pair<KeySym, unsigned>{XK_Super_R, 0}));
        EXPECT_EQ(keyOf(desk_.display(), other, *rightAltKey), (std::pair<KeySym, unsigned>{XK_Alt_R, Mod1Mask}));

        // Typed on the swapped keyboard: the right Option key is the language key, the right
        // Command key is Alt.
        ASSERT_TRUE(desk_.keyCodeDown(*rightAltKey));
        ASSERT_TRUE(desk_.keyCodeUp(*rightAltKey));
        ASSERT_TRUE(desk_.keyCodeDown(*rightSuperKey));
        ASSERT_TRUE(desk_.typeKey(XK_c));
        ASSERT_TRUE(desk_.keyCodeUp(*rightSuperKey));
        const auto received = desk_.settle();
        ASSERT_TRUE(received.has_value());
        EXPECT_TRUE(tapSaw(InputEventType::flagsChanged, Key::rightCommand)) << "the language key was taken";
        EXPECT_FALSE(has(*received, Kind::keyPress, XK_Super_R));
        EXPECT_FALSE(has(*received, Kind::keyRelease, XK_Super_R));
        // Stays false when no C arrives at all, so a lost letter fails the check as well as a
        // missing Alt.
        bool altC = false;
        for (const auto& event : *received)
            if (event.isKey(Kind::keyPress, XK_c)) altC = (event.state & XSessionDesk::mod1Mask) != 0;
        EXPECT_TRUE(altC) << "Alt and C";

        // The tap is removed, and its removal awaited, before the swap is undone, so that its
        // change to the keymap is gone when the mapping is cleared. An empty list takes every
        // mapping off the keyboard.
        tap_.reset();
        ASSERT_TRUE(system_->flush(std::chrono::seconds(30)));
        mapping.write(swapped, {});
    }
    EXPECT_TRUE(refused().empty());
}

// The tests whose child is killed outright: the child is forked before this process starts any
// thread of its own, so it never inherits a lock some thread held at the fork.
class X11InputEventSystemKillTest : public testing::XSessionDeskTest {};

TEST_F(X11InputEventSystemKillTest, TheNextStartGivesBackTheRightCommandKeyAKilledRunTookAway) {
    const int keyboard = keyboardsOf(desk_.display(), "Virtual core XTEST keyboard").front();
    const unsigned before = rightSuperModifiers(desk_.display(), keyboard);
    // The key must carry a modifier to begin with, or finding none later would not show that the
    // child had taken it.
    ASSERT_NE(before, 0U);
    // The function runs in the forked child, and its argument passes the result back to the test.
    // The tap and the system are locals, so they are still alive while that call is under way.
    quillmar::testing::ChangingChild child([&](const auto& holding) {
        SerialQueue queue("child-main");
        auto system = X11InputEventSystem::open(desk_.display(), queue);
        // Returning without reporting leaves the parent without a true answer, so the test fails
        // there with the child's message.
        if (!system) return;
        auto tap = system->createTap(
            ~0ULL, [](auto, InputEvent event, auto) { return std::optional(event); },
            InputGrabs{.grabs = {keyGrab(Key::rightCommand, "language key")},
                       .refused = {},
                       .keyboardLockFeature = {},
                       .rightCommandWithoutCommand = true});
        holding(system->flush(std::chrono::seconds(30)));
    });
    ASSERT_EQ(child.answer(), true) << child.failure();
    EXPECT_EQ(rightSuperModifiers(desk_.display(), keyboard), 0U);
    // Killing runs no destructors in the child, so the tap has no chance to give the modifier
    // back.
    child.kill();
    EXPECT_EQ(rightSuperModifiers(desk_.display(), keyboard), 0U) << "the keymap outlives its client";

    // The new object is given the display and a function that answers 0 for each keyboard.
    // Whatever it needs to restore the key must therefore come from outside the killed process and
    // must not depend on knowing the keyboards' IDs.
    XkbKeyMapping next(desk_.display(), [](const XInputKeyboard&) { return std::uint64_t{0}; });
    EXPECT_TRUE(next.restoreKeymaps());
    EXPECT_EQ(rightSuperModifiers(desk_.display(), keyboard), before);
    const auto state = stateOfCWithRightCommand(desk_);
    ASSERT_TRUE(state.has_value());
    EXPECT_NE(*state & XSessionDesk::mod4Mask, 0U);
    // Restoring must be repeatable: a second call succeeds and leaves the modifier as the first
    // one put it back.
    EXPECT_TRUE(next.restoreKeymaps()) << "nothing left to give back";
    EXPECT_EQ(rightSuperModifiers(desk_.display(), keyboard), before);
}

TEST_F(X11InputEventSystemTest, DroppingTheTapGivesItsKeysAndButtonsBack) {
    tapWith({keyGrab(Key::f17, "fast switching"), buttonGrab(3, "navigation")}, [](const Seen&) { return true; });
    ASSERT_TRUE(desk_.typeKey(XK_F17));
    ASSERT_TRUE(desk_.click(8));
    auto received = desk_.settle();
    ASSERT_TRUE(received.has_value());
    // Completely empty, so the releases of the key and the button are kept from the application
    // too.
    EXPECT_TRUE(received->empty());

    tap_.reset();
    // Dropping the tap is carried out asynchronously as well, so the test waits for the grabs to
    // be gone before it types again.
    ASSERT_TRUE(system_->flush(std::chrono::seconds(30)));
    ASSERT_TRUE(desk_.typeKey(XK_F17));
    ASSERT_TRUE(desk_.click(8));
    received = desk_.settle();
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(has(*received, Kind::keyPress, XK_F17));
    // A press and a release for the key and the same for the button make four, with nothing
    // repeated or left over.
    EXPECT_EQ(received->size(), 4U);
}

TEST_F(X11InputEventSystemTest, ButtonsAreDroppedOrReplayedAsTheTapSays) {
    // Both side buttons are grabbed and the answer decides between them: X button 8 arrives as 3
    // and is dropped, 9 arrives as 4 and is passed on.
    tapWith({buttonGrab(3, "navigation"), buttonGrab(4, "navigation")},
            [](const Seen& seen) { return seen.event.mouseButtonNumber == 3; });
    ASSERT_TRUE(desk_.click(8));
    ASSERT_TRUE(desk_.click(9));
    ASSERT_TRUE(desk_.click(2));
    const auto received = desk_.settle();
    ASSERT_TRUE(received.has_value());
    std::vector<unsigned> buttons;
    for (const auto& event : *received)
        if (event.kind == Kind::buttonPress) buttons.push_back(event.button);
    // The numbers are X's again, in the order clicked. A replay that came late would show up as 2
    // before 9.
    EXPECT_EQ(buttons, (std::vector<unsigned>{9, 2})) << "back dropped, forward replayed, middle never grabbed";
    bool sawBackDown = false;
    for (const auto& entry : seen())
        sawBackDown =
            sawBackDown || (entry.type == InputEventType::otherMouseDown && entry.event.mouseButtonNumber == 3);
    EXPECT_TRUE(sawBackDown);
}

TEST_F(X11InputEventSystemTest, AKeyAnotherProgramHoldsRefusesItsWholeFeatureOnceAndTheOthersStillWork) {
    // The desk's second client takes Command-Tab before the tap is made, so the server must refuse
    // that grab to the event system.
    ASSERT_TRUE(desk_.grabKeyElsewhere(XK_Tab, XSessionDesk::mod4Mask));
    // Three grabs belong to one feature, and one of them is already taken. Half a shortcut set is
    // no use, so the other two must be let go as well, while the grab of the second feature
    // stands.
    tapWith({keyGrab(Key::tab, "the window switcher", Flags::command, false),
             keyGrab(Key::escape, "the window switcher", Flags::command, false),
             keyGrab(Key::tab, "the window switcher", Flags::command | Flags::shift, false),
             keyGrab(Key::f17, "fast switching")},
            [](const Seen&) { return true; });
    ASSERT_TRUE(eventually([&] { return !refused().empty(); }));
    ASSERT_TRUE(desk_.typeKey(XK_Escape, {XK_Super_L}));
    ASSERT_TRUE(desk_.typeKey(XK_F17));
    const auto received = desk_.settle();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(refused(), std::vector<std::string>{"the window switcher"}) << "told once";
    // The tap drops everything it is shown, so Escape can reach the application only if its grab
    // was really released.
    EXPECT_TRUE(has(*received, Kind::keyPress, XK_Escape)) << "the refused feature keeps none of its keys";
    EXPECT_FALSE(has(*received, Kind::keyPress, XK_F17)) << "the other feature has its key";
}

TEST_F(X11InputEventSystemTest, OurOwnSyntheticKeysComeBackAsOursWhileOtherProgramsXTestKeysDoNot) {
    tapWith({keyGrab(Key::f17, "fast switching")},
            [](const Seen& seen) { return seen.origin == InputEventOrigin::elsewhere; });
    ASSERT_TRUE(pressAndRelease(Key::f17));
    ASSERT_TRUE(tapSaw(InputEventType::keyDown, Key::f17));
    auto received = desk_.settle();
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(has(*received, Kind::keyPress, XK_F17)) << "ours passed on to the application";
    // A press and a release were posted, but the tap is shown just the press. Once that is passed
    // on, the release goes to the application without being shown.
    ASSERT_EQ(seen().size(), 1U);
    EXPECT_EQ(seen()[0].origin, InputEventOrigin::thisProcess);

    // The desk's XTest input comes from the same XTEST device, but we did not post it.
    ASSERT_TRUE(desk_.typeKey(XK_F17));
    received = desk_.settle();
    ASSERT_TRUE(received.has_value());
    EXPECT_FALSE(has(*received, Kind::keyPress, XK_F17));
    EXPECT_EQ(seen().back().origin, InputEventOrigin::elsewhere);
}

// Our key held long enough repeats (as it does whenever the tap's answer is slow to come): the
// repeats have no device event of their own, and are ours as the press was.
TEST_F(X11InputEventSystemTest, TheRepeatsOfAKeyWePostedAreOursToo) {
    // Repeat is switched on with small values so that a held key repeats soon; the tests below
    // depend on real repeats from the server.
    ASSERT_TRUE(desk_.setKeyRepeat(true, 30, 15));
    // This tap passes everything on, so what is checked is how the repeats are labelled and not
    // whether they are dropped.
    tapWith({keyGrab(Key::f17, "fast switching")}, [](const Seen&) { return false; });
    InputEvent down;
    down.type = InputEventType::keyDown;
    down.keyCode = Key::f17;
    ASSERT_TRUE(system_->post(down));
    const auto f17Downs = [&] {
        std::vector<Seen> found;
        for (const auto& entry : seen())
            if (entry.type == InputEventType::keyDown && entry.event.keyCode == Key::f17) found.push_back(entry);
        return found;
    };
    // Only the press has been posted, so the key counts as held. Three downs mean the press and at
    // least two repeats.
    ASSERT_TRUE(eventually([&] { return f17Downs().size() >= 3; })) << "the posted key repeats while held";
    InputEvent up = down;
    up.type = InputEventType::keyUp;
    ASSERT_TRUE(system_->post(up));
    ASSERT_TRUE(desk_.settle().has_value());
    // Copied after the release has settled, so the list is complete. Its size also marks where the
    // other program's presses begin in the record.
    const auto downs = f17Downs();
    for (std::size_t at = 0; at < downs.size(); ++at) {
        EXPECT_EQ(downs[at].event.autorepeat, at == 0 ? 0 : 1) << "press " << at;
        EXPECT_EQ(downs[at].origin, InputEventOrigin::thisProcess) << "press " << at;
    }

    // Another program's key, held the same way, stays another program's.
    ASSERT_TRUE(desk_.keyDown(XK_F17));
    // Counting from the end of our own presses, three more mean the desk's press and two repeats.
    ASSERT_TRUE(eventually([&] { return f17Downs().size() >= downs.size() + 3; }));
    ASSERT_TRUE(desk_.keyUp(XK_F17));
    ASSERT_TRUE(desk_.settle().has_value());
    const auto later = f17Downs();
    for (std::size_t at = downs.size(); at < later.size(); ++at) {
        // The first press after ours starts a new hold, so it must not be taken for one more
        // repeat of the earlier one.
        EXPECT_EQ(later[at].event.autorepeat, at == downs.size() ? 0 : 1) << "press " << at;
        EXPECT_EQ(later[at].origin, InputEventOrigin::elsewhere) << "press " << at;
    }
}

TEST_F(X11InputEventSystemTest, PostedKeysCarryTheirModifiersAndLetThemGo) {
    // The application has to see Control going down, the bracket pressed and released, and Control
    // going up. Without the last, Control would stay held for whatever is typed next.
    ASSERT_TRUE(pressAndRelease(Key::leftBracket, Flags::control));
    InputEvent scroll;
    scroll.type = InputEventType::scrollWheel;
    EXPECT_FALSE(system_->post(scroll)) << "smooth scrolling has no X equivalent";
    std::vector<XSessionDesk::Received> received;
    // The events are gathered over several polls into a vector outside the function, because
    // take() hands over what has come in since. The release of Control is the last one expected,
    // so it ends the wait.
    ASSERT_TRUE(eventually([&] {
        for (auto& event : desk_.take()) received.push_back(event);
        return has(received, Kind::keyRelease, XK_Control_L);
    }));
    ASSERT_EQ(received.size(), 4U);
    // Index 1, since the press of Control comes first. The state shows that Control was in force
    // when the key arrived, not merely sent along with it.
    EXPECT_TRUE(received[1].isKey(Kind::keyPress, XK_bracketleft));
    EXPECT_NE(received[1].state & XSessionDesk::controlMask, 0U);
}

TEST_F(X11InputEventSystemTest, TheLockedKeyboardReachesOnlyTheTapMediaKeysIncludedUntilItIsUnlocked) {
    // No keys are grabbed here, so everything the tap is shown comes from the lock.
    tapWith({}, [](const Seen&) { return true; });
    ASSERT_TRUE(tap_->setKeyboardLocked(true));
    ASSERT_TRUE(system_->flush(std::chrono::seconds(30)));
    // Asked from another client, this shows that the server itself holds the keyboard for someone
    // else.
    ASSERT_TRUE(desk_.keyboardGrabbedElsewhere());
    ASSERT_TRUE(desk_.typeKey(XK_a));
    ASSERT_TRUE(desk_.typeKey(XF86XK_AudioRaiseVolume));
    ASSERT_TRUE(tapSaw(InputEventType::keyDown, keyA));
    ASSERT_TRUE(eventually([&] {
        // The volume key comes as a system event with its own subtype and not as a key press, so
        // it has to be looked for separately.
        for (const auto& entry : seen())
            if (entry.type == InputEventType::systemDefined && entry.event.subtype == auxiliaryControlButtonsSubtype)
                return true;
        return false;
    }));

    ASSERT_TRUE(tap_->setKeyboardLocked(false));
    ASSERT_TRUE(system_->flush(std::chrono::seconds(30)));
    ASSERT_FALSE(desk_.keyboardGrabbedElsewhere());
    const auto received = desk_.settle();
    ASSERT_TRUE(received.has_value());
    EXPECT_FALSE(has(*received, Kind::keyPress, XK_a)) << "nothing typed during the lock reached the application";
    // The tap still exists and would drop whatever it is shown. The letter arrives because, with
    // the lock gone, nothing brings it to the tap.
    ASSERT_TRUE(desk_.typeKey(XK_a));
    const auto after = desk_.settle();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(has(*after, Kind::keyPress, XK_a));
}

// The server repeats a held key as a release and a press every few milliseconds unless told
// otherwise: a held key is one press, then its repeats as repeats, until its real release.
TEST_F(X11InputEventSystemTest, AHeldKeyRepeatsAsPressesUntilItsRealRelease) {
    ASSERT_TRUE(desk_.setKeyRepeat(true, 30, 15));
    // The lock is used in place of a grab so that the tap is shown the whole life of the key, its
    // release included.
    tapWith({}, [](const Seen&) { return true; });
    ASSERT_TRUE(tap_->setKeyboardLocked(true));
    ASSERT_TRUE(system_->flush(std::chrono::seconds(30)));
    const auto escapes = [&] {
        std::vector<std::pair<InputEventType, std::int64_t>> found;  // type and autorepeat
        for (const auto& entry : seen())
            if (entry.event.keyCode == Key::escape) found.emplace_back(entry.type, entry.event.autorepeat);
        return found;
    };
    ASSERT_TRUE(desk_.keyDown(XK_Escape));
    EXPECT_TRUE(eventually([&] {
        int repeats = 0;
        // Adds one for each press marked as a repeat; the first press is not marked and does not
        // count.
        for (const auto& [type, autorepeat] : escapes()) repeats += type == InputEventType::keyDown && autorepeat;
        return repeats >= 3;
    })) << "the key repeats while held";
    ASSERT_TRUE(desk_.keyUp(XK_Escape));
    ASSERT_TRUE(tapSaw(InputEventType::keyUp, Key::escape));
    const auto events = escapes();
    // Guards front() and back() below, and makes sure that the first and the last event are not
    // the same one.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), (std::pair{InputEventType::keyDown, std::int64_t{0}}));
    // Runs over everything between the first and the last event. Writing the limit as at + 1
    // avoids subtracting from an unsigned size. A release reported in the middle, as the server
    // sends by default, would fail here.
    for (std::size_t at = 1; at + 1 < events.size(); ++at)
        EXPECT_EQ(events[at], (std::pair{InputEventType::keyDown, std::int64_t{1}})) << "event " << at;
    EXPECT_EQ(events.back().first, InputEventType::keyUp) << "released once, at the end";
}

TEST_F(X11InputEventSystemKillTest, TheLockDiesWithAProcessKilledOutright) {
    quillmar::testing::ChangingChild child([&](const auto& holding) {
        SerialQueue queue("child-main");
        auto system = X11InputEventSystem::open(desk_.display(), queue);
        if (!system) return;
        // The tap is created without grabs and the lock set on it directly; it is held in a local
        // so that the lock lasts while the child waits.
        auto tap = system->createTap(~0ULL, [](auto, InputEvent, auto) { return std::nullopt; });
        tap->setKeyboardLocked(true);
        holding(system->flush(std::chrono::seconds(30)));
    });
    ASSERT_EQ(child.answer(), true) << child.failure();
    EXPECT_TRUE(desk_.keyboardGrabbedElsewhere());
    child.kill();
    // The server ends a client's keyboard grab when its connection closes, so no clean-up is
    // needed after a kill. This differs from the keymap, which stays changed until someone
    // restores it. The wait is for the server to notice the closed connection.
    EXPECT_TRUE(eventually([&] { return !desk_.keyboardGrabbedElsewhere(); }));
    ASSERT_TRUE(desk_.typeKey(XK_a));
    const auto received = desk_.settle();
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(has(*received, Kind::keyPress, XK_a));
}

TEST_F(X11InputEventSystemTest, TheFrontmostApplicationIsTheActiveWindowsClassAndItsChangesAreReported) {
    // The desk's recorder window has the focus at first. Waiting for it makes sure that the change
    // seen later is the other window's.
    ASSERT_TRUE(eventually([&] {
        const auto frontmost = system_->frontmostApplication();
        return frontmost && frontmost->bundleIdentifier == "quillmar-recorder";
    }));
    std::mutex mutex;
    std::vector<std::optional<std::string>> activated;
    auto observation = system_->observeApplicationActivation([&](const RunningApplication& application) {
        std::lock_guard lock(mutex);
        activated.push_back(application.bundleIdentifier);
    });

    // Another application's window takes the focus, as the window manager hands it over.
    Display* other = XOpenDisplay(desk_.display().c_str());
    ASSERT_NE(other, nullptr);
    const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 200, 200, 0, 0, 0);
    // The first string is the instance and the second the class. They differ so that the test can
    // tell which of the two is reported, and they are set before the window is shown.
    XClassHint hint{const_cast<char*>("editor"), const_cast<char*>("Other-Editor")};
    XSetClassHint(other, window, &hint);
    XMapRaised(other, window);
    XSync(other, False);
    // Focus may be given only to a window that is viewable; asking earlier is an error in the X
    // protocol, which by default ends the program.
    ASSERT_TRUE(eventually([&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(other, window, &attributes) && attributes.map_state == IsViewable;
    }));
    const bool reported = eventually([&] {
        // The focus is set again on every poll, so a window manager that takes it back in between
        // does not fail the test.
        XSetInputFocus(other, window, RevertToPointerRoot, CurrentTime);
        XSync(other, False);
        std::lock_guard lock(mutex);
        return !activated.empty();
    });
    // The observer is ended before the window disappears, so the focus change caused by closing it
    // is not recorded. It also comes before the lock below, since the callback takes the same
    // mutex.
    observation.reset();
    XCloseDisplay(other);
    // Checked after the connection is closed, because a failed assertion returns at once and would
    // leave it open.
    ASSERT_TRUE(reported);
    std::lock_guard lock(mutex);
    EXPECT_EQ(activated.back(), std::optional<std::string>("Other-Editor")) << "the class, not the instance";
}

TEST_F(X11InputEventSystemTest, TypingNamesTheDeviceTypedOnAndNeverNeedsAGrab) {
    std::mutex mutex;
    std::set<int> devices;
    std::set<std::string> nodes;
    // No tap is installed in this test, so the typing is seen without taking any key from the
    // application.
    auto observation = system_->observeTyping([&](const X11InputEventSystem::TypedOn& typed) {
        std::lock_guard lock(mutex);
        devices.insert(typed.device);
        nodes.insert(typed.deviceNode);
    });
    ASSERT_TRUE(desk_.typeKey(XK_a));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !devices.empty();
    }));
    // Ended before the mutex is taken for the checks, because a callback still running needs that
    // mutex to finish.
    observation.reset();
    std::lock_guard lock(mutex);
    // Devices 2 and 3 are the server's core master pointer and keyboard, so a higher number means
    // the report names the device behind them.
    EXPECT_GT(*devices.begin(), 3) << "a physical (here the XTEST) device, not a master";
    EXPECT_EQ(nodes, std::set<std::string>{""}) << "the XTEST device has no kernel device";
}

TEST_F(X11InputEventSystemTest, KeyboardActivityTellsWhichKeyboardWasTypedOnAsAStandInKeyUntilClosed) {
    auto devices = std::make_unique<SimulatedHidDeviceManager>();
    HidServiceInfo keyboard;
    keyboard.registryID = 7;
    keyboard.keyboard = true;
    devices->plug(7, keyboard);
    std::optional<std::string> nodeSeen;
    // Takes ownership of the device list and of an event system of its own. The last function
    // turns the device that was typed on into a handle, here always 7 to match the plugged
    // keyboard.
    X11KeyboardActivity activity(std::move(devices), X11InputEventSystem::open(desk_.display(), main_),
                                 [&](const X11InputEventSystem::TypedOn& typed) -> std::optional<std::uint64_t> {
                                     nodeSeen = typed.deviceNode;
                                     return 7;  // the desk's XTEST keyboard stands in for a real one
                                 });
    EXPECT_EQ(activity.listenAccess(), HidDeviceManager::accessGranted) << "no device access is needed";
    std::mutex mutex;
    std::vector<HidInputValue> values;
    std::atomic<int> changes{0};
    ASSERT_EQ(activity.open(HidDeviceManager::Callbacks{.devicesChanged = [&] { ++changes; },
                                                        .input =
                                                            [&](const HidInputValue& value) {
                                                                std::lock_guard lock(mutex);
                                                                values.push_back(value);
                                                            }},
                            true),
              0);
    EXPECT_EQ(activity.devices()->size(), 1U);
    ASSERT_TRUE(desk_.typeKey(XK_q));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return values.size() >= 2;
    }));
    {
        std::lock_guard lock(mutex);
        // The wait above accepts two or more, and this insists on exactly two: one value for the
        // press and one for the release.
        ASSERT_EQ(values.size(), 2U) << "one press of a key, however long it was held";
        EXPECT_EQ(values[0].device, 7U);
        EXPECT_EQ(values[0].value, 1);
        EXPECT_EQ(values[1].value, 0);
        // Press and release must name the same usage so that they can be paired. Which usage it is
        // goes unchecked, so do not rely on it telling that Q was typed.
        EXPECT_EQ(values[0].usage, values[1].usage);
        EXPECT_EQ(values[0].usagePage, 7U) << "a key of a keyboard";
    }
    // A keyboard the X server adds (here a new master pair) is news too.
    Display* other = XOpenDisplay(desk_.display().c_str());
    ASSERT_NE(other, nullptr);
    XIAddMasterInfo add{XIAddMaster, const_cast<char*>("quillmar-probe"), True, True};
    XIChangeHierarchy(other, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(other, False);
    XCloseDisplay(other);
    EXPECT_TRUE(eventually([&] { return changes.load() > 0; }));

    // Closing is done on the main queue, so it cannot overlap with a callback that is running
    // there.
    main_.sync([&] { activity.close(); });
    ASSERT_TRUE(desk_.typeKey(XK_q));
    ASSERT_TRUE(desk_.settle().has_value());
    // The queue runs its work in order, so when this empty job returns, everything queued before
    // it has run. A value delivered after closing would have been recorded by now.
    main_.sync([] {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(values.size(), 2U) << "nothing after closing";
}

TEST(X11KeyboardActivityResolver, OnlyAKernelEventNodeNamesTheInputDeviceBehindIt) {
    testing::TempDir root;
    const auto input = root.path() / "sys/class/input";
    std::filesystem::create_directories(input / "input12");
    std::filesystem::create_directories(input / "event5");
    // The target is relative to the event5 folder, so ../input12 leads to the folder created
    // beside it, as the kernel's own links do.
    std::filesystem::create_symlink("../input12", input / "event5/device");
    std::filesystem::create_directories(input / "event6");  // no device behind it
    const auto resolve = X11KeyboardActivity::sysfsResolver(HostRoot(root.path()));
    // event5 leads to input12, and the handle is that number plus one, 13, the same rule as for
    // the service IDs. The path with ".." would reach the same node but is refused, as are a
    // trailing letter, a missing number and a node that is not an event node.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases{
        {"/dev/input/event5", 13},
        {"/dev/input/event6", std::nullopt},
        {"", std::nullopt},
        {"/dev/input/event5x", std::nullopt},
        {"/dev/input/../input/event5", std::nullopt},
        {"/dev/input/mouse0", std::nullopt},
        {"/dev/input/event", std::nullopt}};
    for (const auto& [node, handle] : cases)
        EXPECT_EQ(resolve(X11InputEventSystem::TypedOn{.device = 9, .deviceNode = node}), handle) << node;
}

TEST(X11InputBackends, OnWaylandTheTapIsUnavailable) {
    SerialQueue main("main");
    // Names a Wayland display and no X display. The event system must still be a usable object
    // that refuses the tap and the post, so callers need no null check on it.
    auto backends = makeInputBackends(HostRoot("/"), InputSession{.waylandDisplay = "wayland-0", .mainQueue = &main});
    EXPECT_EQ(backends.events->createTap(~0ULL, [](auto, auto event, auto) { return event; }), nullptr);
    EXPECT_FALSE(backends.events->post(InputEvent{}));
    // An X display is named this time, as it is when an X server runs inside a Wayland session.
    // The session type must win, because such a server does not see the keys typed into Wayland
    // windows.
    auto alsoWayland =
        makeInputBackends(HostRoot("/"), InputSession{.display = ":0", .sessionType = "wayland", .mainQueue = &main});
    EXPECT_EQ(alsoWayland.events->createTap(~0ULL, [](auto, auto event, auto) { return event; }), nullptr);
}

}  // namespace
}  // namespace quillmar::platform
