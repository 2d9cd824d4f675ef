#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "platform/core/SerialQueue.h"
#include "platform/input/PeripheralBackends.h"
#include "platform/input/X11InputEventSystem.h"
#include "platform/input/XServerSession.h"
#include "platform/input/XkbInputSources.h"
#include "platform/input/XkbKeyMapping.h"
#include "platform/input/XkbPressHold.h"
#include "tests/support/ChangingChild.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/XSessionDesk.h"

namespace quillmar::platform {
namespace {

constexpr std::uint64_t capsLock = 0x700000039;
constexpr std::uint64_t leftOption = 0x7000000E2;
constexpr std::uint64_t leftCommand = 0x7000000E3;
constexpr std::uint64_t f1 = 0x70000003A;
constexpr std::uint64_t f17 = 0x70000006C;
constexpr std::uint64_t brightnessDown = 0xC00000070;
constexpr std::uint64_t fn = 0xFF00000003;

HidKeyMappingEntry entry(std::uint64_t source, std::uint64_t destination) {
    return {{hidKeyMappingSourceKey, source}, {hidKeyMappingDestinationKey, destination}};
}

// A second client of the server, which reads each keyboard's keymap as any program would.
class Onlooker : public testing::XClient {
public:
    using XClient::XClient;

    struct Key {
        KeySym symbol = NoSymbol;  // first level of the first group
        unsigned modifiers = 0;    // the key's modifier bits
        bool operator==(const Key&) const = default;
        friend void PrintTo(const Key& key, std::ostream* out) {
            *out << "keysym 0x" << std::hex << key.symbol << ", modifiers 0x" << key.modifiers << std::dec;
        }
    };
    Key key(int device, unsigned keycode) {
        XkbDescPtr keymap = XkbGetMap(display_, XkbAllClientInfoMask, static_cast<unsigned>(device));
        if (!keymap) return {};
        Key key{
            XkbKeySymsPtr(keymap, keycode) && XkbKeyNumSyms(keymap, keycode) ? XkbKeySym(keymap, keycode, 0) : NoSymbol,
            keymap->map->modmap[keycode]};
        XkbFreeKeyboard(keymap, 0, True);
        return key;
    }

    // The code of the key of this name (as "LALT") in the device's keymap; 0 without it.
    unsigned named(int device, const char* name) {
        XkbDescPtr keymap = XkbGetMap(display_, 0, static_cast<unsigned>(device));
        if (!keymap) return 0;
        unsigned found = 0;
        if (XkbGetNames(display_, XkbKeyNamesMask, keymap) == Success && keymap->names)
            for (unsigned key = keymap->min_key_code; key <= keymap->max_key_code && !found; ++key)
                if (std::strncmp(keymap->names->keys[key].name, name, XkbKeyNameLength) == 0) found = key;
        XkbFreeKeyboard(keymap, 0, True);
        return found;
    }

    // A second pair of master devices, whose XTEST keyboard has a keymap of its own; its id.
    int addKeyboard() {
        XIAddMasterInfo add{XIAddMaster, const_cast<char*>("Second"), True, True};
        XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        XSync(display_, False);
        int count = 0;
        int found = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int index = 0; index < count; ++index)
            if (devices[index].use == XISlaveKeyboard && std::string(devices[index].name) == "Second XTEST keyboard")
                found = devices[index].deviceid;
        XIFreeDeviceInfo(devices);
        return found;
    }

    // Takes the second pair of master devices out again, their XTEST keyboard with them.
    void removeKeyboard() {
        int count = 0;
        int master = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int index = 0; index < count; ++index)
            if (devices[index].use == XIMasterKeyboard && std::string(devices[index].name) == "Second keyboard")
                master = devices[index].deviceid;
        XIFreeDeviceInfo(devices);
        XIRemoveMasterInfo remove{XIRemoveMaster, master, XIFloating, 0, 0};
        XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        XSync(display_, False);
    }
};

class XkbKeyMappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desk.skipReason().empty()) GTEST_SKIP() << desk.skipReason();
        ASSERT_EQ(desk.failure(), "");
        ASSERT_TRUE(onlooker.ok());
    }

    testing::XSessionDesk desk;
    Onlooker onlooker{desk.display()};
    // In the test session the services are the keyboards' own device ids.
    XkbKeyMapping mapping{desk.display(),
                          [](const XInputKeyboard& keyboard) { return static_cast<std::uint64_t>(keyboard.deviceID); }};
};

TEST_F(XkbKeyMappingTest, RemapsOneKeyboardAndLeavesTheOtherAsItWas) {
    const int second = onlooker.addKeyboard();
    ASSERT_NE(second, 0);
    const auto services = mapping.serviceIDs();
    ASSERT_GE(services.size(), 3u) << "the core XTEST keyboard, Xvfb's keyboard and the second XTEST keyboard";
    const int first = static_cast<int>(services.front());
    const auto before = onlooker.key(second, 66);
    ASSERT_EQ(before.symbol, static_cast<KeySym>(XK_Caps_Lock));
    const auto alt = onlooker.key(first, 64);
    const auto super = onlooker.key(first, 133);

    const HidKeyMappingList list{entry(capsLock, f17), entry(leftOption, leftCommand), entry(leftCommand, leftOption),
                                 entry(f1, brightnessDown)};
    mapping.write(first, list);
    EXPECT_EQ(mapping.read(first), list);
    EXPECT_EQ(onlooker.key(first, 66), (Onlooker::Key{XK_F17, 0}))
        << "Caps Lock is the language key, and locks nothing";
    EXPECT_EQ(onlooker.key(first, 64), super) << "Option does what Command did";
    EXPECT_EQ(onlooker.key(first, 133), alt);
    EXPECT_EQ(onlooker.key(first, 67).symbol, 0x1008FF03u) << "F1 dims the screen";
    EXPECT_EQ(onlooker.key(second, 66), before) << "the other keyboard keeps its keymap";
    EXPECT_TRUE(mapping.read(second).empty());

    // Part of it taken out, then all: each key is exactly what it was.
    mapping.write(first, {entry(capsLock, f17)});
    EXPECT_EQ(onlooker.key(first, 64), alt);
    EXPECT_EQ(onlooker.key(first, 133), super);
    mapping.write(first, {});
    EXPECT_EQ(onlooker.key(first, 66), (Onlooker::Key{XK_Caps_Lock, LockMask}));
    EXPECT_EQ(onlooker.key(first, 67).symbol, static_cast<KeySym>(XK_F1));
    EXPECT_TRUE(mapping.read(first).empty());
}

// The server's two key-code sets: evdev's, and the older xfree86 one, where the Super and right
// Alt keys sit on other codes.
struct KeyCodeSet {
    const char* keycodes;
    const char* symbols;
};
const KeyCodeSet keyCodeSets[] = {{"evdev+aliases(qwerty)", "pc+us+inet(evdev)"}, {"xfree86+aliases(qwerty)", "pc+us"}};

// Option and Command swapped on a keyboard of another maker: each key takes the other's whole
// definition, found by its name whatever code it has, and nothing is left dead.
TEST_F(XkbKeyMappingTest, TheModifierSwapFindsItsKeysByNameOnBothKeyCodeSets) {
    constexpr std::uint64_t rightOption = 0x7000000E6;
    constexpr std::uint64_t rightCommand = 0x7000000E7;
    for (const auto& set : keyCodeSets) {
        SCOPED_TRACE(set.keycodes);
        ASSERT_TRUE(desk.loadKeymap(set.keycodes, set.symbols));
        const int keyboard = static_cast<int>(mapping.serviceIDs().front());
        std::map<std::string, Onlooker::Key> before;
        for (const char* name : {"LALT", "LWIN", "RALT", "RWIN"}) {
            const unsigned code = onlooker.named(keyboard, name);
            ASSERT_NE(code, 0u) << name;
            before[name] = onlooker.key(keyboard, code);
            ASSERT_NE(before[name].modifiers, 0u) << name << " is a modifier";
        }
        const auto now = [&](const char* name) { return onlooker.key(keyboard, onlooker.named(keyboard, name)); };

        const HidKeyMappingList swap{entry(leftOption, leftCommand), entry(leftCommand, leftOption),
                                     entry(rightOption, rightCommand), entry(rightCommand, rightOption)};
        mapping.write(keyboard, swap);
        EXPECT_EQ(mapping.read(keyboard), swap);
        EXPECT_EQ(now("LALT"), before["LWIN"]);
        EXPECT_EQ(now("LWIN"), before["LALT"]);
        EXPECT_EQ(now("RALT"), before["RWIN"]);
        EXPECT_EQ(now("RWIN"), before["RALT"]);

        mapping.write(keyboard, {});
        for (const char* name : {"LALT", "LWIN", "RALT", "RWIN"}) EXPECT_EQ(now(name), before[name]) << name;
        EXPECT_TRUE(mapping.read(keyboard).empty());
    }
}

TEST_F(XkbKeyMappingTest, WhatTheKeyboardCannotDoFailsAndAKeymapLoadedSinceWins) {
    const int first = static_cast<int>(mapping.serviceIDs().front());
    EXPECT_THROW(mapping.write(first, {entry(fn, f17)}), HidKeyMappingError) << "Fn never reaches the X server";
    EXPECT_THROW(mapping.read(9999), HidKeyMappingError) << "no such keyboard";
    EXPECT_TRUE(mapping.read(first).empty());

    // What the device holds under our name is anyone's to write: nonsense there promises nothing.
    {
        Display* other = XOpenDisplay(desk.display().c_str());
        // Version 1, one record for Caps Lock, and then nothing of what a record holds.
        unsigned char garbage[] = {1, 0, 0, 0, 1, 0, 0, 0, 66, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
        XIChangeProperty(other, first, XInternAtom(other, XkbKeymapLayering::propertyName, False), XA_INTEGER, 8,
                         XIPropModeReplace, garbage, sizeof(garbage));
        XSync(other, False);
        XCloseDisplay(other);
    }
    EXPECT_TRUE(mapping.read(first).empty());
    mapping.write(first, {entry(capsLock, f17)});
    EXPECT_EQ(mapping.read(first), HidKeyMappingList{entry(capsLock, f17)});
    mapping.write(first, {});
    EXPECT_EQ(onlooker.key(first, 66).symbol, static_cast<KeySym>(XK_Caps_Lock));

    // Someone else gives Caps Lock another meaning after ours: it is theirs, not ours to undo.
    mapping.write(first, {entry(capsLock, f17)});
    {
        Display* other = XOpenDisplay(desk.display().c_str());
        XkbDescPtr keymap = XkbGetMap(other, XkbAllClientInfoMask, static_cast<unsigned>(first));
        XkbKeySymsPtr(keymap, 66)[0] = XK_Escape;
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = 66;
        changes.num_key_syms = 1;
        XkbChangeMap(other, keymap, &changes);
        XSync(other, False);
        XkbFreeKeyboard(keymap, 0, True);
        XCloseDisplay(other);
    }
    EXPECT_TRUE(mapping.read(first).empty());
    mapping.write(first, {});
    EXPECT_EQ(onlooker.key(first, 66).symbol, static_cast<KeySym>(XK_Escape));
}

// The X server adds a keyboard's device anew, with a fresh keymap, after its remapping was
// written: the keyboard gets the remapping again, and a keyboard of another service does not.
TEST_F(XkbKeyMappingTest, AKeyboardTheServerAddsAfterTheRemappingGetsItToo) {
    constexpr std::uint64_t secondService = 42;
    XkbKeyMapping byName{desk.display(), [](const XInputKeyboard& keyboard) {
                             return keyboard.name == "Second XTEST keyboard"
                                        ? secondService
                                        : static_cast<std::uint64_t>(keyboard.deviceID);
                         }};
    SerialQueue main("main");
    auto x11 = X11InputEventSystem::open(desk.display(), main);
    ASSERT_NE(x11, nullptr);
    byName.followKeyboards(
        [&](std::function<void()> changed) { return x11->observeDevicesChanged(std::move(changed)); });

    ASSERT_NE(onlooker.addKeyboard(), 0);
    byName.write(secondService, {entry(capsLock, f17)});
    onlooker.removeKeyboard();
    const int again = onlooker.addKeyboard();
    ASSERT_NE(again, 0);
    EXPECT_TRUE(::quillmar::testing::eventually([&] { return onlooker.key(again, 66).symbol == XK_F17; }))
        << "the keyboard came back with the remapping";
    EXPECT_EQ(byName.read(secondService), HidKeyMappingList{entry(capsLock, f17)});
    const int first = static_cast<int>(byName.serviceIDs().front());
    EXPECT_EQ(onlooker.key(first, 66).symbol, static_cast<KeySym>(XK_Caps_Lock)) << "another keyboard";

    // Taken out again: a keyboard added later is left as it comes.
    byName.write(secondService, {});
    onlooker.removeKeyboard();
    const int third = onlooker.addKeyboard();
    ASSERT_NE(third, 0);
    ASSERT_TRUE(x11->flush(std::chrono::seconds(30)));
    EXPECT_TRUE(byName.read(secondService).empty());
    EXPECT_EQ(onlooker.key(third, 66).symbol, static_cast<KeySym>(XK_Caps_Lock));
}

TEST(XServerSession, EveryClientOfOneServerAgreesAndANewServerIsAnotherSession) {
    std::string firstName;
    {
        testing::XSessionDesk desk;
        if (!desk.skipReason().empty()) GTEST_SKIP() << desk.skipReason();
        ASSERT_EQ(desk.failure(), "");
        firstName = XServerSession(desk.display()).currentBootSession();
        EXPECT_FALSE(firstName.empty());
        EXPECT_EQ(XServerSession(desk.display()).currentBootSession(), firstName);
    }
    testing::XSessionDesk again;
    const std::string secondName = XServerSession(again.display()).currentBootSession();
    EXPECT_FALSE(secondName.empty());
    EXPECT_NE(secondName, firstName);
    EXPECT_EQ(XServerSession(":9999").currentBootSession(), "") << "no server: the session is unknown";
}

TEST(SessionInputBackends, OnlyTheRealRootWithAnXDisplayRemapsThroughIt) {
    testing::TempDir root;
    auto demo = makeSessionInputBackends(HostRoot(root.path()), PeripheralSession{":0", false});
    EXPECT_EQ(dynamic_cast<XkbKeyMapping*>(demo.keyMapping.get()), nullptr);
    auto wayland = makeSessionInputBackends(HostRoot("/"), PeripheralSession{":0", true});
    EXPECT_FALSE(wayland.keyMapping->remappingAvailable());
    auto unreachable = makeSessionInputBackends(HostRoot("/"), PeripheralSession{":9999", false});
    EXPECT_FALSE(unreachable.keyMapping->remappingAvailable());
    // Nor are the sources pretended where X cannot change the session's keyboard.
    EXPECT_TRUE(makeSessionInputSources(HostRoot("/"), PeripheralSession{":0", true})->enabledSources().empty());
    EXPECT_FALSE(makeSessionInputSources(HostRoot("/"), PeripheralSession{":9999", false})->select("xkb:us"));
    EXPECT_EQ(makeSessionInputSources(HostRoot(root.path()), PeripheralSession{":0", false})->enabledSources().size(),
              2u)
        << "the demo's simulated sources";
}

TEST(XkbKeyMappingServices, AnEventNodeLeadsToItsKernelDevice) {
    testing::TempDir root;
    std::filesystem::create_directories(root.path() / "sys/class/input/event7");
    std::filesystem::create_symlink("../../input12", root.path() / "sys/class/input/event7/device");
    const auto serviceOf = XkbKeyMapping::kernelServices(HostRoot(root.path()));
    EXPECT_EQ(serviceOf({10, "Example", "/dev/input/event7"}), 13u);
    EXPECT_EQ(serviceOf({10, "Example", "/dev/input/event8"}), 0u);
    EXPECT_EQ(serviceOf({10, "Example", ""}), 0u);
    EXPECT_EQ(serviceOf({10, "Example", "/tmp/event7"}), 0u);
}

TEST(XkbLayouts, EachGroupsLayoutIsReadFromTheSymbols) {
    using Layouts = std::vector<std::string>;
    EXPECT_EQ(XkbInputSources::layoutsOf("pc+us+inet(evdev)"), (Layouts{"us"}));
    EXPECT_EQ(XkbInputSources::layoutsOf("pc+us+kr(kr104):2+inet(evdev)+group(alt_shift_toggle)"),
              (Layouts{"us", "kr(kr104)"}));
    EXPECT_EQ(XkbInputSources::layoutsOf("pc+de(nodeadkeys)+us:2+ru:3"), (Layouts{"de(nodeadkeys)", "us", "ru"}));
    EXPECT_EQ(XkbInputSources::layoutsOf(""), Layouts{});
}

std::vector<std::string> identifiers(const std::vector<InputSource>& sources) {
    std::vector<std::string> list;
    for (const auto& source : sources) list.push_back(source.identifier.value_or(""));
    return list;
}

class XkbInputSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desk.skipReason().empty()) GTEST_SKIP() << desk.skipReason();
        ASSERT_EQ(desk.failure(), "");
        ASSERT_TRUE(desk.loadKeymap("evdev+aliases(qwerty)", "pc+us+de:2+inet(evdev)"));
    }
    // A run that took `source` out and was killed before it could put it back.
    void killARunThatDisabled(const std::string& source) {
        quillmar::testing::ChangingChild child([&](const auto& holding) {
            bool done = false;
            {
                XkbInputSources sources(desk.display());
                done = sources.disable(source);
            }
            holding(done);
        });
        ASSERT_EQ(child.answer(), true) << child.failure();
        child.kill();
    }
    // The locked group as a second client sees it.
    int lockedGroup() {
        Display* display = XOpenDisplay(desk.display().c_str());
        XkbStateRec state{};
        XkbGetState(display, XkbUseCoreKbd, &state);
        XCloseDisplay(display);
        return state.locked_group;
    }
    // What a key types unshifted in the first group on each slave keyboard, as a second client
    // reads it.
    std::set<KeySym> typedBy(unsigned key) {
        Display* display = XOpenDisplay(desk.display().c_str());
        std::set<KeySym> symbols;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        for (int index = 0; index < count; ++index) {
            if (devices[index].use != XISlaveKeyboard) continue;
            XkbDescPtr keymap =
                XkbGetMap(display, XkbAllClientInfoMask, static_cast<unsigned>(devices[index].deviceid));
            symbols.insert(XkbKeySym(keymap, key, 0));
            XkbFreeKeyboard(keymap, 0, True);
        }
        XIFreeDeviceInfo(devices);
        XCloseDisplay(display);
        return symbols;
    }
    // The user's own change, as xmodmap makes it: the key types these symbols.
    void userTypes(unsigned key, std::vector<KeySym> symbols) {
        Display* display = XOpenDisplay(desk.display().c_str());
        XChangeKeyboardMapping(display, static_cast<int>(key), static_cast<int>(symbols.size()), symbols.data(), 1);
        XSync(display, False);
        XCloseDisplay(display);
    }

    testing::XSessionDesk desk;
};

TEST_F(XkbInputSourcesTest, TheKeymapsGroupsAreTheSourcesSelectedByGroupLock) {
    XkbInputSources sources(desk.display());
    const auto enabled = sources.enabledSources();
    EXPECT_EQ(identifiers(enabled), (std::vector<std::string>{"xkb:us", "xkb:de"}));
    ASSERT_EQ(enabled.size(), 2u);
    EXPECT_EQ(enabled[0].localizedName, "English (US)") << "the group's own name";
    EXPECT_EQ(sources.currentKeyboardSource(), "xkb:us");
    EXPECT_TRUE(sources.select("xkb:de"));
    EXPECT_EQ(lockedGroup(), 1);
    EXPECT_EQ(sources.currentKeyboardSource(), "xkb:de");
    EXPECT_FALSE(sources.select("xkb:fr")) << "not a group of this keymap";
    // The language key with no shortcut setting: back and forth between the last two.
    EXPECT_TRUE(sources.switchToPreviousSource());
    EXPECT_EQ(lockedGroup(), 0);
    EXPECT_TRUE(sources.switchToPreviousSource());
    EXPECT_EQ(lockedGroup(), 1);
    EXPECT_EQ(sources.previousSourceShortcutEntry(), std::nullopt);

    // Disabling takes the layout out of the keymap; the selected one stays selected.
    EXPECT_FALSE(sources.disable("xkb:de")) << "the selected source stays";
    EXPECT_TRUE(sources.disable("xkb:us"));
    EXPECT_EQ(identifiers(sources.enabledSources()), std::vector<std::string>{"xkb:de"});
    EXPECT_EQ(sources.currentKeyboardSource(), "xkb:de");
    const auto installed = sources.installedSources("xkb:us");
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_FALSE(installed[0].isEnabled);
    EXPECT_TRUE(sources.enable("xkb:us"));
    EXPECT_EQ(identifiers(sources.enabledSources()), (std::vector<std::string>{"xkb:us", "xkb:de"}))
        << "back in its place";
    EXPECT_EQ(sources.currentKeyboardSource(), "xkb:de");
    EXPECT_FALSE(sources.enable("xkb:fr")) << "never installed";
}

// The run that disabled a source is killed; the next start finds the session's own layouts on
// the server and loads them again.
TEST_F(XkbInputSourcesTest, TheNextStartPutsBackWhatAKilledRunDisabled) {
    ASSERT_NO_FATAL_FAILURE(killARunThatDisabled("xkb:de"));

    XkbInputSources next(desk.display());
    EXPECT_EQ(identifiers(next.enabledSources()), std::vector<std::string>{"xkb:us"});
    EXPECT_TRUE(next.restoreSources());
    EXPECT_EQ(identifiers(next.enabledSources()), (std::vector<std::string>{"xkb:us", "xkb:de"}));
    EXPECT_TRUE(next.restoreSources()) << "nothing left to put back";
}

// A source taken out and put back leaves the user's own change to a key (their xmodmap) as it
// is, and so does the next start that puts back what a killed run took out.
TEST_F(XkbInputSourcesTest, TheUsersOwnKeyChangesStayWhileSourcesComeAndGo) {
    constexpr unsigned keyA = 38, keyD = 40;
    userTypes(keyA, {XK_z, XK_Z});
    ASSERT_EQ(typedBy(keyA), std::set<KeySym>{XK_z});
    {
        XkbInputSources sources(desk.display());
        ASSERT_TRUE(sources.disable("xkb:de"));
        EXPECT_EQ(identifiers(sources.enabledSources()), std::vector<std::string>{"xkb:us"});
        EXPECT_EQ(typedBy(keyA), std::set<KeySym>{XK_z});
        // Changed meanwhile, by the user: theirs too.
        userTypes(keyD, {XK_x, XK_X});
        ASSERT_TRUE(sources.enable("xkb:de"));
        EXPECT_EQ(identifiers(sources.enabledSources()), (std::vector<std::string>{"xkb:us", "xkb:de"}));
        EXPECT_EQ(typedBy(keyA), std::set<KeySym>{XK_z});
        EXPECT_EQ(typedBy(keyD), std::set<KeySym>{XK_x});
    }

    ASSERT_NO_FATAL_FAILURE(killARunThatDisabled("xkb:de"));
    XkbInputSources next(desk.display());
    EXPECT_TRUE(next.restoreSources());
    EXPECT_EQ(identifiers(next.enabledSources()), (std::vector<std::string>{"xkb:us", "xkb:de"}));
    EXPECT_EQ(typedBy(keyA), std::set<KeySym>{XK_z}) << "the user's keys are the user's";
    EXPECT_EQ(typedBy(keyD), std::set<KeySym>{XK_x});
    EXPECT_EQ(typedBy(39), std::set<KeySym>{XK_s}) << "the others are the layout's";
}

// Press-and-hold is the letters' per-key repeat switched off; a second client sees exactly that,
// and every other key keeps repeating.
TEST(XkbPressHold, HoldingALetterStopsRepeatingAndNothingElseChanges) {
    testing::XSessionDesk desk;
    if (!desk.skipReason().empty()) GTEST_SKIP() << desk.skipReason();
    ASSERT_EQ(desk.failure(), "");
    const auto repeating = [&](unsigned key) {
        Display* display = XOpenDisplay(desk.display().c_str());
        XkbDescPtr keyboard = XkbAllocKeyboard();
        XkbGetControls(display, XkbPerKeyRepeatMask, keyboard);
        const bool on = (keyboard->ctrls->per_key_repeat[key / 8] & (1U << (key % 8))) != 0;
        XkbFreeKeyboard(keyboard, 0, True);
        XCloseDisplay(display);
        return on;
    };
    XkbPressHold pressHold(desk.display());
    ASSERT_TRUE(repeating(38));
    EXPECT_EQ(pressHold.read(), std::nullopt) << "the letters repeat as the session has them";
    EXPECT_TRUE(pressHold.write(true));
    EXPECT_EQ(pressHold.read(), true);
    EXPECT_FALSE(repeating(38)) << "A";
    EXPECT_FALSE(repeating(58)) << "M";
    EXPECT_TRUE(repeating(65)) << "the space bar still repeats";
    EXPECT_TRUE(repeating(22)) << "so does Backspace";
    EXPECT_TRUE(pressHold.write(std::nullopt));
    EXPECT_TRUE(repeating(38));
    EXPECT_EQ(pressHold.read(), std::nullopt);
    EXPECT_THROW(XkbPressHold(":9999").read(), std::runtime_error);
}

}  // namespace
}  // namespace quillmar::platform
