/*
 * Tests how peripherals are listed and how key repeat is read and set. Devices are sysfs folders
 * written below a temporary root, from which the inventory derives kinds, IDs, serials and ports.
 * The factory is then checked at both kinds of root: a private one gives simulated key repeat and
 * unwatched devices, while "/" without a display gives back ends that refuse. The last test sets
 * the repeat on an X server of its own and is skipped where that cannot start.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/core/ManualQueue.h"
#include "platform/input/PeripheralBackends.h"
#include "platform/input/XkbKeyRepeat.h"
#include "tests/support/TempDir.h"
#include "tests/support/XorgDummyServer.h"

namespace quillmar::platform {
namespace {

// One kernel input device below the fixture root, as sysfs shows it.
void inputDevice(testing::TempDir& root, int number, const std::string& name, const std::string& bus,
                 const std::string& vendor, const std::string& product, const std::string& uniq,
                 const std::string& phys, const std::string& ev, const std::string& keys, const std::string& rel) {
    const std::string folder = "sys/class/input/input" + std::to_string(number) + "/";
    // Each value gets a newline, as sysfs prints it, so an empty serial or port is a file holding
    // just a newline and not a missing file.
    root.write(folder + "name", name + "\n");
    root.write(folder + "uniq", uniq + "\n");
    root.write(folder + "phys", phys + "\n");
    root.write(folder + "id/bustype", bus + "\n");
    root.write(folder + "id/vendor", vendor + "\n");
    root.write(folder + "id/product", product + "\n");
    root.write(folder + "capabilities/ev", ev + "\n");
    root.write(folder + "capabilities/key", keys + "\n");
    root.write(folder + "capabilities/rel", rel + "\n");
}

// Letters Q and A and the space bar (bits 16, 30, 57) in the lowest word; BTN_LEFT (0x110) is
// bit 16 of the fifth 64-bit word.
constexpr const char* kKeyboardKeys = "200000040010000";
// The words are printed with the most significant first, so 10000 is the fifth: 4 times 64 plus 16
// is 272, or 0x110.
constexpr const char* kMouseKeys = "10000 0 0 0 0";

TEST(SysfsHidInventory, ListsKeyboardsAndMiceWithPortsAndSerials) {
    testing::TempDir root;
    // Bus 0011 is the i8042 keyboard controller, which the inventory takes as built in. 0003 is
    // USB, 0005 Bluetooth and 0019 the host itself.
    inputDevice(root, 3, "AT Translated Set 2 keyboard", "0011", "0001", "0001", "", "isa0060/serio0/input0", "120013",
                kKeyboardKeys, "0");
    inputDevice(root, 7, "Example Mouse", "0003", "046d", "c077", "", "usb-0000:00:14.0-2/input0", "17", kMouseKeys,
                "903");
    // Its keys hold both the letters and the left button, and rel 3 gives X and Y, so it is a
    // keyboard and a mouse at once. The serial comes from uniq, and phys is left empty.
    inputDevice(root, 12, "Example Combo", "0005", "05ac", "024f", "aa:bb:cc", "", "120017",
                "10000 0 0 0 200000040010000", "3");
    // The single key is bit 52 of the second word, 64 plus 52 being 116, the power key. Having
    // keys is therefore not enough to be a keyboard.
    inputDevice(root, 9, "Power Button", "0019", "0000", "0001", "", "LNXPWRBN/button/input0", "3", "10000000000000 0",
                "0");
    // The folder is named event3, not input followed by a number, and must be passed over although
    // it has a name file.
    root.write("sys/class/input/event3/name", "not a device folder\n");

    SysfsHidInventory inventory{HostRoot(root.path())};
    const auto services = inventory.services();
    ASSERT_EQ(services.size(), 3u) << "the power button is neither";
    // Services come in the order of their numbers, not of their names as text, where input12 would
    // come before input3. The ID is the number plus one, so input3 gives 4.
    EXPECT_EQ(services[0].registryID, 4u);
    EXPECT_TRUE(services[0].keyboard);
    EXPECT_FALSE(services[0].mouse);
    EXPECT_EQ(services[0].builtIn, true);
    // An empty uniq file becomes no serial at all, so that two devices without one are not taken
    // for the same device.
    EXPECT_EQ(services[0].serialNumber, std::nullopt);
    EXPECT_EQ(services[1].vendorID, 0x046d);
    EXPECT_EQ(services[1].productID, 0xc077);
    EXPECT_TRUE(services[1].mouse);
    EXPECT_FALSE(services[1].keyboard);
    EXPECT_EQ(services[1].transport, "USB");
    EXPECT_EQ(services[1].builtIn, false);
    ASSERT_TRUE(services[1].locationID);
    EXPECT_NE(*services[1].locationID, 0u);
    EXPECT_TRUE(services[2].keyboard && services[2].mouse) << "a composite device";
    EXPECT_EQ(services[2].serialNumber, "aa:bb:cc");
    EXPECT_EQ(services[2].transport, "Bluetooth");
    // Without a phys value there is no port to derive a location from, and none is made up.
    EXPECT_EQ(services[2].locationID, std::nullopt);

    // The same port after a reconnection: a new registry ID, the same location.
    inputDevice(root, 21, "Example Mouse", "0003", "046d", "c077", "", "usb-0000:00:14.0-2/input1", "17", kMouseKeys,
                "903");
    const auto again = inventory.services();
    EXPECT_EQ(again.back().registryID, 22u);
    // The two phys values differ in their endings, input0 and input1. The location must come from
    // the port in front of that, or a device could not be recognised after it is plugged in again.
    EXPECT_EQ(again.back().locationID, services[1].locationID);

    ManualClock clock;
    ManualQueue main("main", clock);
    SysfsHidDeviceManager mice(HostRoot(root.path()), HidDeviceKind::mouse, main);
    EXPECT_EQ(mice.listenAccess(), HidDeviceManager::accessDenied) << "keystrokes are never read";
    // The mice are input7, input21 and the composite input12, which counts for either kind.
    EXPECT_EQ(mice.devices()->size(), 3u);
}

TEST(PeripheralBackends, BelowAPrivateRootTheKeyboardsStartAtTheUsualKeyRepeat) {
    testing::TempDir root;
    inputDevice(root, 3, "Built-in Keyboard", "0011", "05ac", "027e", "", "", "3", kKeyboardKeys, "0");
    inputDevice(root, 7, "Example Mouse", "0003", "046d", "c077", "", "", "17", kMouseKeys, "903");
    ManualClock clock;
    ManualQueue main("main", clock);
    auto demo = makePeripheralBackends(HostRoot(root.path()), PeripheralSession{}, main);
    // Times are in nanoseconds: 33,333,333 is about 30 repeats a second, and the 250,000,000 below
    // is a quarter of a second before the first. ID 4 belongs to input3 and ID 8 to the mouse
    // input7.
    EXPECT_EQ(demo.keyRepeat->read(4, KeyRepeatProperty::keyRepeat), 33'333'333);
    EXPECT_EQ(demo.keyRepeat->read(4, KeyRepeatProperty::initialKeyRepeat), 250'000'000);
    EXPECT_EQ(demo.keyRepeat->read(8, KeyRepeatProperty::keyRepeat), std::nullopt) << "a mouse repeats no key";
}

TEST(PeripheralBackends, AtTheRealRootNothingIsSimulated) {
    ManualClock clock;
    ManualQueue main("main", clock);
    auto backends = makePeripheralBackends(HostRoot("/"), PeripheralSession{"", false}, main);
    EXPECT_EQ(backends.keyRepeat->read(1, KeyRepeatProperty::keyRepeat), std::nullopt) << "no display: unavailable";
    EXPECT_THROW(backends.pressHold->read(), std::runtime_error);
    EXPECT_FALSE(backends.pointer->connect());
    EXPECT_FALSE(backends.pointer->applyTrackpadIgnore(true)) << "no private back end is loaded";
    // This session names a display and still refuses the write, so a display name alone does not
    // make key repeat available when the second value is true.
    auto wayland = makePeripheralBackends(HostRoot("/"), PeripheralSession{":0", true}, main);
    EXPECT_FALSE(wayland.keyRepeat->write(1, KeyRepeatProperty::keyRepeat, 30'000'000));

    // Keyboards and mice are watched at "/" (where the kernel lets this process listen), never
    // below a private root.
    const int probe = openKernelUeventSocket();
    // The cast is unchecked and holds as long as the factory builds this very type for the
    // keyboards; watching() is not reached through the general interface here.
    auto& keyboards = static_cast<SysfsHidDeviceManager&>(*backends.keyboards);
    EXPECT_EQ(keyboards.open({}, false), 0);
    // Whether the kernel's socket may be opened depends on where the test runs, so the probe's
    // result is the expected value and both outcomes pass.
    EXPECT_EQ(keyboards.watching(), probe >= 0);
    keyboards.close();
    EXPECT_FALSE(keyboards.watching());
    if (probe >= 0) ::close(probe);
    testing::TempDir root;
    auto demo = makePeripheralBackends(HostRoot(root.path()), PeripheralSession{}, main);
    EXPECT_EQ(demo.mice->open({}, false), 0);
    EXPECT_FALSE(static_cast<SysfsHidDeviceManager&>(*demo.mice).watching());
}

// The session's key repeat on a real X server.
TEST(XkbKeyRepeat, RoundTripsOnARealServer) {
    testing::XorgDummyServer server;
    if (server.display().empty()) GTEST_SKIP() << server.skipReason();
    XkbKeyRepeat repeat(server.display());
    ASSERT_TRUE(repeat.reachable());
    // The server's own interval is kept here and written back near the end.
    const auto interval = repeat.read(4, KeyRepeatProperty::keyRepeat);
    ASSERT_TRUE(interval);
    EXPECT_TRUE(repeat.write(4, KeyRepeatProperty::keyRepeat, 22'222'222));
    EXPECT_TRUE(repeat.write(4, KeyRepeatProperty::initialKeyRepeat, 250'000'000));
    // 22,222,222 ns is cut down to 22 whole milliseconds, so a caller must not expect to read back
    // exactly what it wrote.
    EXPECT_EQ(repeat.read(4, KeyRepeatProperty::keyRepeat), 22'000'000) << "kept in milliseconds";
    // The value was written for ID 4 and is read for ID 9: the X server has one setting, and the
    // ID does not select anything.
    EXPECT_EQ(repeat.read(9, KeyRepeatProperty::initialKeyRepeat), 250'000'000) << "one pair for every keyboard";
    // Properties other than the two key repeat ones are refused, and so is an interval of zero.
    EXPECT_FALSE(repeat.write(4, "HIDMouseAcceleration", 1));
    EXPECT_FALSE(repeat.write(4, KeyRepeatProperty::keyRepeat, 0));
    EXPECT_TRUE(repeat.write(4, KeyRepeatProperty::keyRepeat, *interval));
    // Exact equality is fair here because the value was read from the server and so is already in
    // whole milliseconds.
    EXPECT_EQ(repeat.read(4, KeyRepeatProperty::keyRepeat), interval);
    EXPECT_EQ(repeat.connectionsOpened(), 1) << "one connection, kept for every call";
    EXPECT_FALSE(XkbKeyRepeat(":9999").reachable());
}

}  // namespace
}  // namespace quillmar::platform
