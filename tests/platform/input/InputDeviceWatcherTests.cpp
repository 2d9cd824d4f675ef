/*
 * Tests the path from a kernel uevent to a callback on the main queue. A message is parsed, judged
 * relevant or not, gathered with its neighbours into a burst, and answered by one look at the
 * devices on the watcher's thread; the device manager then compares its list and posts a change if
 * there is one. Most tests feed the watcher through a socket pair, so they need neither hardware
 * nor privileges, and those that need the kernel's own socket skip where it cannot be opened.
 * Since looks happen on another thread, tests wait for a look count before they go on.
 */
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/core/ManualQueue.h"
#include "platform/input/HidPeripherals.h"
#include "platform/input/InputDeviceWatcher.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

using namespace std::chrono_literals;

// The sysfs path of a HID device on a USB port. Its last part reads bus 0003 (USB), vendor 046D,
// product C077, then an instance number; the tests append input folders to it.
const std::string kUsbPort = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:046D:C077.0004";

// A message as the kernel sends it: the header, then NUL-separated fields.
std::string uevent(const std::string& action, const std::string& devpath, const std::string& subsystem) {
    std::string message = action + "@" + devpath;
    // The NUL is added as a single character because appending the string literal "\0" would add
    // nothing.
    message += '\0';
    for (const std::string& field :
         {"ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=" + subsystem, std::string("SEQNUM=4121")}) {
        message += field;
        message += '\0';
    }
    return message;
}

// A message counts when its subsystem is input, its path ends in "input" followed by digits, and
// its action is add, remove or change. The event and mouse nodes below a device are left out, or
// one plugged mouse would count several times.
TEST(Uevents, OnlyInputDevicesComingAndGoingCount) {
    // The two answers are kept apart because a message can be well formed and still be irrelevant,
    // as with a USB bind.
    struct Case {
        std::string message;
        bool parsed;
        bool counts;
    };
    const std::string withoutFields = "change@/devices/virtual/input/input3";
    // The message beginning with "libudev" has an explicit length, 7 letters plus a NUL plus 4
    // bytes making 12, because a plain literal would be cut at the NUL. It has no "@" and so does
    // not parse. The last three cases lack a path, an action and the leading slash in turn.
    const Case cases[] = {
        {uevent("add", kUsbPort + "/input/input21", "input"), true, true},
        {uevent("remove", kUsbPort + "/input/input21", "input"), true, true},
        {uevent("change", "/devices/virtual/input/input3", "input"), true, true},
        {uevent("add", kUsbPort + "/input/input21/event7", "input"), true, false},
        {uevent("add", kUsbPort + "/input/input21/mouse2", "input"), true, false},
        {uevent("bind", kUsbPort, "usb"), true, false},
        {uevent("add", kUsbPort + "/hidraw/hidraw3", "hidraw"), true, false},
        {uevent("unbind", kUsbPort + "/input/input21", "input"), true, false},
        {uevent("add", kUsbPort + "/input/inputs", "input"), true, false},
        {uevent("add", kUsbPort + "/input/input", "input"), true, false},
        {withoutFields, true, false},  // no subsystem said
        {std::string("libudev\0\xfe\xed\xca\xfe", 12), false, false},
        {"", false, false},
        {"add@", false, false},
        {"@/devices/x", false, false},
        {"add@devices/x", false, false},
    };
    for (const auto& c : cases) {
        const auto event = parseUevent(c.message);
        EXPECT_EQ(event.has_value(), c.parsed) << c.message;
        // The first operand keeps an unparsed message from being dereferenced and makes it count
        // as irrelevant.
        EXPECT_EQ(event && changesInputDevices(*event), c.counts) << c.message;
    }
    EXPECT_EQ(parseUevent(uevent("add", kUsbPort + "/input/input21", "input")),
              (Uevent{"add", kUsbPort + "/input/input21", "input"}));
    EXPECT_EQ(parseUevent(withoutFields), (Uevent{"change", "/devices/virtual/input/input3", ""}));
}

TEST(Uevents, ABurstGivesOneLookOnceItQuietens) {
    // The first duration is the quiet time that ends a burst, the second the longest a burst may
    // be put off, counted from its first event.
    UeventBurst burst(150ms, 1s);
    EXPECT_EQ(burst.dueAt(), std::nullopt);
    EXPECT_FALSE(burst.take(0ms));
    burst.note(10ms);
    burst.note(60ms);
    burst.note(100ms);
    // The last event came at 100 ms, and 150 ms of quiet after it gives 250. Each note moves the
    // due time back.
    EXPECT_EQ(burst.dueAt(), 250ms);
    EXPECT_FALSE(burst.take(249ms));
    EXPECT_TRUE(burst.take(250ms));
    EXPECT_FALSE(burst.take(400ms)) << "one look per burst";
    EXPECT_EQ(burst.dueAt(), std::nullopt);

    // Events that never pause still get a look a second after the first one.
    for (auto at = 2000ms; at < 3000ms; at += 100ms) {
        // Events come 100 ms apart, less than the quiet time, so the quiet rule alone would never
        // fire during the loop.
        burst.note(at);
        EXPECT_FALSE(burst.take(at));
    }
    // The last event at 2900 ms would give 3050, but the first came at 2000 and the limit of one
    // second caps the due time at 3000.
    EXPECT_EQ(burst.dueAt(), 3000ms);
    EXPECT_TRUE(burst.take(3000ms));
    burst.note(3050ms);
    // 3050 plus 150 is 3200. Had the taken burst kept its first event, the cap would still be
    // 3000.
    EXPECT_EQ(burst.dueAt(), 3200ms) << "the next event starts a new burst";
}

// A connected pair standing in for the kernel's socket. SOCK_SEQPACKET keeps each send a separate
// message, as netlink does, and lets the reader notice when the other end closes. The destructor
// closes whatever ends are still owned here.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0); }
    ~SocketPair() {
        // An end that was handed over or closed by a test is set to -1 first, so that it is not
        // closed twice; by then its number may belong to another descriptor.
        for (int end : ends)
            if (end >= 0) ::close(end);
    }
    // The end the watcher reads; it owns it from then on.
    int take() { return std::exchange(ends[0], -1); }
    void send(const std::string& message) const {
        EXPECT_EQ(::send(ends[1], message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
    }
    int ends[2] = {-1, -1};
};

TEST(Uevents, OnlyTheKernelIsHeardOnItsSocket) {
    const int kernel = openKernelUeventSocket();
    if (kernel < 0) GTEST_SKIP() << "no kernel uevent socket here: " << std::strerror(errno);
    const std::string plugged = uevent("add", kUsbPort + "/input/input21", "input");
    const int forger = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl self{};
    socklen_t length = sizeof self;
    // The kernel chose the socket's port ID when it was bound, so it has to be read back before a
    // message can be addressed to that one socket.
    ASSERT_EQ(::getsockname(kernel, reinterpret_cast<sockaddr*>(&self), &length), 0);
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = self.nl_pid;
    // Sending can be refused to an unprivileged process. The result is kept so that the
    // descriptors are closed first and the skip comes afterwards.
    const bool sent = forger >= 0 && ::sendto(forger, plugged.data(), plugged.size(), 0,
                                              reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0;
    // Netlink delivers before sendto returns, so one drain sees the forged message.
    const UeventDrain drain = drainUevents(kernel);
    EXPECT_FALSE(drain.failed);
    EXPECT_EQ(drain.relevant, 0) << "a process that is not the kernel is not believed";
    if (forger >= 0) ::close(forger);
    ::close(kernel);
    // With nothing sent, the zero above proves nothing about the sender check, so the test reports
    // a skip and not a pass.
    if (!sent) GTEST_SKIP() << "this process may not send on the uevent socket: " << std::strerror(errno);

    SocketPair pair;  // the same message on a socket that names no sender counts
    pair.send(plugged);
    pair.send(uevent("add", kUsbPort + "/input/input21/event7", "input"));
    // Two messages are waiting and one drain reads both; the event7 node is parsed but not
    // counted.
    EXPECT_EQ(drainUevents(pair.ends[0]).relevant, 1);
    ::close(std::exchange(pair.ends[1], -1));
    // A closed peer is reported as a failure, which is how a reader learns that no more events
    // will come.
    EXPECT_TRUE(drainUevents(pair.ends[0]).failed);
}

TEST(InputDeviceWatcher, StartsAndStopsCleanlyOnTheKernelsSocket) {
    // The probe only finds out whether this process may open the socket. The watcher opens its own
    // through the function it is given, and again after each stop.
    const int probe = openKernelUeventSocket();
    if (probe < 0) GTEST_SKIP() << "no kernel uevent socket here: " << std::strerror(errno);
    ::close(probe);
    std::atomic<int> looks = 0;
    {
        InputDeviceWatcher watcher(openKernelUeventSocket, [&] { ++looks; }, {});
        EXPECT_TRUE(watcher.start());
        EXPECT_TRUE(watcher.running());
        EXPECT_TRUE(watcher.start()) << "already running: the same thread";
        watcher.stop();
        EXPECT_FALSE(watcher.running());
        watcher.stop();
        EXPECT_TRUE(watcher.start()) << "and again after a stop";
    }  // the destructor stops it
    // A negative descriptor from the opener means there is no source: start reports false and no
    // thread is left running.
    InputDeviceWatcher refused([] { return -1; }, [&] { ++looks; }, {});
    EXPECT_FALSE(refused.start());
    EXPECT_FALSE(refused.running());
}

TEST(InputDeviceWatcher, LooksOncePerBurstOnItsOwnThread) {
    SocketPair pair;
    // Waiting before the thread reads: one burst however the thread is scheduled.
    pair.send(uevent("add", kUsbPort + "/input/input21", "input"));
    pair.send(uevent("add", kUsbPort + "/input/input21/event7", "input"));
    pair.send(uevent("change", kUsbPort + "/input/input21", "input"));
    std::atomic<int> looks = 0;
    // The opener gives the reading end to the watcher, so the pair no longer closes it. The quiet
    // time of 1 ms keeps the test quick, and the counter is declared earlier because it must
    // outlive the thread that raises it.
    InputDeviceWatcher watcher([&] { return pair.take(); }, [&] { ++looks; }, {1ms, 1s});
    ASSERT_TRUE(watcher.start());
    // Waiting for the first look before sending again keeps the removal in a burst of its own;
    // sent too early, it could be merged and the count would stay at 1.
    EXPECT_TRUE(testing::eventually([&] { return looks == 1; }, 30s, 1ms));
    pair.send(uevent("remove", kUsbPort + "/input/input21", "input"));
    EXPECT_TRUE(testing::eventually([&] { return looks == 2; }, 30s, 1ms));
    // The peer gone: one last look, and the thread ends by itself.
    ::close(std::exchange(pair.ends[1], -1));
    EXPECT_TRUE(testing::eventually([&] { return looks == 3; }, 30s, 1ms));
    watcher.stop();
    // Stopping a watcher whose thread has already ended must be harmless and must not add a look.
    EXPECT_EQ(looks, 3);
}

// One of the kernel's input devices below the fixture root: a keyboard (letters Q and A and the
// space bar) or a mouse (relative X and Y, the left button).
void inputDevice(testing::TempDir& root, int number, bool keyboard) {
    const std::string folder = "sys/class/input/input" + std::to_string(number) + "/";
    root.write(folder + "name",
               std::string(keyboard ? "Example Keyboard " : "Example Mouse ") + std::to_string(number) + "\n");
    root.write(folder + "phys", "usb-0000:00:14.0-" + std::to_string(number) + "/input0\n");
    root.write(folder + "id/bustype", "0003\n");
    root.write(folder + "id/vendor", "046d\n");
    root.write(folder + "id/product", keyboard ? "c31c\n" : "c077\n");
    // These are hexadecimal bit sets of event types. 17 has bits 0, 1, 2 and 4, where bit 2 stands
    // for relative motion; 120013 lacks it and has bits 17 and 20 for lights and key repeat.
    root.write(folder + "capabilities/ev", keyboard ? "120013\n" : "17\n");
    root.write(folder + "capabilities/key", keyboard ? "200000040010000\n" : "10000 0 0 0 0\n");
    // 903 has bits 0, 1, 8 and 11: X, Y, the wheel and the high-resolution wheel.
    root.write(folder + "capabilities/rel", keyboard ? "0\n" : "903\n");
}

// The path the kernel would announce for the fixture with the same number, so that a message and a
// sysfs folder can be paired.
std::string devpath(int number) {
    return kUsbPort + "/input/input" + std::to_string(number);
}

TEST(SysfsHidDeviceManager, WatchesItsKindComeAndGoAndTellsTheMainQueue) {
    testing::TempDir root;
    inputDevice(root, 3, true);
    inputDevice(root, 7, false);
    SocketPair pair;
    // A mouse's arrival, already in sysfs and waiting on the socket when watching starts.
    pair.send(uevent("add", devpath(7), "input"));
    pair.send(uevent("add", devpath(7) + "/event9", "input"));
    pair.send(uevent("add", devpath(7) + "/mouse0", "input"));
    ManualClock clock;
    ManualQueue main("main", clock);
    SysfsHidDeviceManager keyboards(HostRoot(root.path()), HidDeviceKind::keyboard, main, [&] { return pair.take(); },
                                    {1ms, 1s});
    std::vector<std::size_t> told;
    HidDeviceManager::Callbacks callbacks;
    // Records how many keyboards are listed when the callback runs, so one vector shows both how
    // often the manager told and what it found.
    callbacks.devicesChanged = [&] { told.push_back(keyboards.devices()->size()); };
    EXPECT_EQ(keyboards.open(callbacks, false), 0);
    EXPECT_TRUE(keyboards.watching());

    // The mouse's three messages lead to a look, but the list of keyboards is the same before and
    // after, so nothing is posted.
    ASSERT_TRUE(testing::eventually([&] { return keyboards.looks() == 1; }, 30s, 1ms));
    EXPECT_EQ(main.pendingCount(), 0u) << "a mouse does not change the keyboards";

    // The folder is written before the message is sent, because the look that follows reads sysfs
    // and must find the new device there.
    inputDevice(root, 8, true);
    pair.send(uevent("add", devpath(8), "input"));
    // The test relies on a look being counted after its change was posted; otherwise runUntilIdle
    // could run too early and find an empty queue.
    ASSERT_TRUE(testing::eventually([&] { return keyboards.looks() == 2; }, 30s, 1ms));
    EXPECT_TRUE(told.empty()) << "told on the main queue, not the watcher's thread";
    main.runUntilIdle();
    // Keyboards 3 and 8 are listed; mouse 7 is not among them.
    EXPECT_EQ(told, std::vector<std::size_t>{2});

    std::filesystem::remove_all(root / "sys/class/input/input3");
    pair.send(uevent("remove", devpath(3), "input"));
    ASSERT_TRUE(testing::eventually([&] { return keyboards.looks() == 3; }, 30s, 1ms));
    main.runUntilIdle();
    EXPECT_EQ(told, (std::vector<std::size_t>{2, 1}));

    // A change already posted when the manager closes is not told.
    inputDevice(root, 9, true);
    pair.send(uevent("add", devpath(9), "input"));
    ASSERT_TRUE(testing::eventually([&] { return keyboards.looks() == 4; }, 30s, 1ms));
    // The fourth look has already put its change on the main queue, which has not run yet. Closing
    // must therefore silence callbacks that are already queued and not merely stop the thread.
    keyboards.close();
    EXPECT_FALSE(keyboards.watching());
    main.runUntilIdle();
    EXPECT_EQ(told, (std::vector<std::size_t>{2, 1}));

    // Without a source of events (a private root) nothing is watched, and the list still answers.
    SysfsHidDeviceManager unwatched(HostRoot(root.path()), HidDeviceKind::mouse, main);
    EXPECT_EQ(unwatched.open({}, false), 0);
    EXPECT_FALSE(unwatched.watching());
    // Mouse 7 is the one left after keyboards 8 and 9 are filtered out.
    EXPECT_EQ(unwatched.devices()->size(), 1u);
}

}  // namespace
}  // namespace quillmar::platform
