// UPower's peripherals and logind's sleep notices over D-Bus, against fakes served on a bus of
// the test's own; the battery monitor on top of both.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Quillmar/Utilities/Network/UtilityPeripheralBatteryMonitor.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/SerialQueue.h"
#include "platform/network/PeripheralBatteryBackends.h"
#include "platform/network/UPowerPeripheralBatteries.h"
#include "platform/power/LogindSystemSleepNotices.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeSessionServices.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ServedBus.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using platform::network::PeripheralBatteryEntry;

QVariantMap upowerDevice(unsigned type, bool powerSupply, double percent, const QString& model, const QString& serial,
                         const QString& nativePath) {
    return {{QStringLiteral("Type"), QVariant::fromValue(type)},
            {QStringLiteral("PowerSupply"), powerSupply},
            {QStringLiteral("Percentage"), percent},
            {QStringLiteral("Model"), model},
            {QStringLiteral("Serial"), serial},
            {QStringLiteral("NativePath"), nativePath},
            {QStringLiteral("IsPresent"), true}};
}

// One bus for the suite, with a fake UPower and a fake logind on it.
class NetworkDBusTest : public ::testing::Test {
protected:
    // Either early return leaves the later pointers null. That is harmless only because SetUp
    // asserts the same two conditions, in the same order, before it touches the fakes, and a
    // failed assertion there keeps the test body from running.
    static void SetUpTestSuite() {
        if (!PrivateBus::installed()) return;
        bus_ = new ServedBus(QStringLiteral("fake-upower"));
        if (bus_->address().empty()) return;
        upower_ = new FakeUPower;
        logind_ = new FakeLogind(bus_->connection());
        bus_->serve(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"), upower_);
        bus_->serve(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"), logind_);
    }
    static void TearDownTestSuite() {
        // The fakes go before the bus they are served on; after an early return in the set-up
        // these are null, and deleting null does nothing.
        delete logind_;
        delete upower_;
        delete bus_;
    }
    void SetUp() override {
        ASSERT_TRUE(PrivateBus::installed()) << "dbus-daemon is not installed (scripts/bootstrap installs it)";
        ASSERT_FALSE(bus_->address().empty()) << bus_->log();
        address = bus_->address();
        // The fake is shared by the whole suite and tests alter its devices, so the list is set
        // afresh for each one. Two devices supply the machine with power (battery and charger) and
        // two do not (mouse and headset); only the latter pair should be reported.
        upower_->devices = {
            {QStringLiteral("/org/freedesktop/UPower/devices/battery_BAT0"),
             upowerDevice(2, true, 88, QStringLiteral("Internal"), QStringLiteral("B1"), QStringLiteral("BAT0"))},
            {QStringLiteral("/org/freedesktop/UPower/devices/line_power_AC"),
             upowerDevice(1, true, 0, {}, {}, QStringLiteral("AC"))},
            {QStringLiteral("/org/freedesktop/UPower/devices/mouse_dev_34_88"),
             upowerDevice(5, false, 12, QStringLiteral("MX Anywhere 3"), QStringLiteral("34:88:5d:00:00:01"),
                          QStringLiteral("hid-34:88:5d:00:00:01-battery"))},
            {QStringLiteral("/org/freedesktop/UPower/devices/headset_dev_AA"),
             upowerDevice(17, false, 64, QStringLiteral("Headset"), QStringLiteral("AA:BB"),
                          QStringLiteral("/org/bluez/hci0/dev_AA"))},
        };
        // The kernel's view of the same mouse. The folder name equals the NativePath given to
        // UPower above, and serial and level agree as well, so both sources describe one device.
        root.write("sys/class/power_supply/hid-34:88:5d:00:00:01-battery/scope", "Device\n");
        root.write("sys/class/power_supply/hid-34:88:5d:00:00:01-battery/capacity", "12\n");
        root.write("sys/class/power_supply/hid-34:88:5d:00:00:01-battery/serial_number", "34:88:5d:00:00:01\n");
        // The uevent file is empty and serves to create the folder the link points to. Vendor 046D
        // and product B023 stand only in that folder's name, so the numbers a test expects must
        // have been read from there.
        root.write("sys/devices/hid/0005:046D:B023.0001/uevent", "");
        std::filesystem::create_directory_symlink(root / "sys/devices/hid/0005:046D:B023.0001",
                                                  root / "sys/class/power_supply/hid-34:88:5d:00:00:01-battery/device");
    }

    TempDir root;
    std::string address;
    static FakeLogind* logind_;
    static FakeUPower& upower() { return *upower_; }
    static QDBusConnection& busConnection() { return bus_->connection(); }

private:
    static ServedBus* bus_;
    static FakeUPower* upower_;
};

ServedBus* NetworkDBusTest::bus_ = nullptr;
FakeUPower* NetworkDBusTest::upower_ = nullptr;
FakeLogind* NetworkDBusTest::logind_ = nullptr;

TEST_F(NetworkDBusTest, UPowerListsThePeripheralsWithTheKernelsIdentity) {
    const platform::network::PowerSupplyPeripheralBatteries kernel{platform::HostRoot(root.path())};
    platform::network::UPowerPeripheralBatteries upower({.busAddress = address}, kernel);
    EXPECT_EQ(upower.unavailableReason(), std::nullopt);
    // The fakes answer from this same process, so the query goes through served() and is not made
    // directly.
    const auto entries = served([&] { return upower.batteryEntries(); });
    ASSERT_EQ(entries.size(), 2u) << "the machine's battery and charger are left out";
    EXPECT_EQ(entries[0].properties["Product"], "Headset");
    EXPECT_EQ(entries[0].properties["BatteryPercent"], 64.0);
    // The headset's NativePath names a Bluetooth object and no power supply folder, so there is
    // nothing to read a vendor from and the key is absent, not zero.
    EXPECT_FALSE(entries[0].properties.contains("VendorID"));
    EXPECT_EQ(entries[1].properties["VendorID"], 0x046D);
    EXPECT_EQ(entries[1].properties["ProductID"], 0xB023);
    // The temporary root holds one supply, the mouse, so index 0 is that device. Sharing its
    // registry number ties UPower's entry to the kernel's.
    EXPECT_EQ(entries[1].registryEntryID, kernel.batteryEntries().at(0).registryEntryID);

    // Listed by both UPower and the kernel, the mouse is one device.
    const platform::network::CombinedPeripheralBatteries both({&upower, &kernel});
    const utilities::network::UtilityPeripheralBatteryController controller(both);
    const auto devices = served([&] { return controller.supportedDevices(); });
    // UPower gives two entries and the kernel one, three in all; the mouse appears in both and is
    // merged, leaving two.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].name, "MX Anywhere 3");
    EXPECT_EQ(devices[1].id, utilities::network::UtilityPeripheralBatteryController::stableDeviceID(
                                 0x046D, 0xB023, "34:88:5d:00:00:01", std::nullopt, 0));
}

TEST_F(NetworkDBusTest, WithoutUPowerTheKernelsListStands) {
    PrivateBus empty(root / "empty-bus", root / "empty.log");
    ASSERT_FALSE(empty.address().empty()) << empty.log();
    platform::CapturedLog console;
    // The root "/" reads the real machine's supplies, so what is listed depends on where the test
    // runs. Only the log and the missing simulation are checked; the entries are thrown away
    // below.
    auto backends = platform::network::makePeripheralBatteryBackends(platform::HostRoot("/"), console.log(),
                                                                     {.systemBusAddress = empty.address()});
    EXPECT_FALSE(console.contains("UPower cannot be asked")) << "nobody asked yet";
    served([&] { return backends.batteries->batteryEntries(); });
    EXPECT_TRUE(console.contains("UPower cannot be asked")) << "said by the reading queue";
    EXPECT_FALSE(backends.simulatedBatteries) << "never a simulation at the host root \"/\"";
    const platform::network::PowerSupplyPeripheralBatteries kernel{platform::HostRoot(root.path())};
    platform::network::UPowerPeripheralBatteries upower({.busAddress = empty.address()}, kernel);
    // The kernel's list passed in does hold the mouse, yet this one stays empty: without UPower it
    // does not repeat the kernel's devices.
    EXPECT_TRUE(served([&] { return upower.batteryEntries(); }).empty());
}

TEST_F(NetworkDBusTest, TheBatteryMonitorSleepsAndWakesWithLogind) {
    const platform::network::PowerSupplyPeripheralBatteries kernel{platform::HostRoot(root.path())};
    platform::network::UPowerPeripheralBatteries upower({.busAddress = address}, kernel);
    const platform::network::CombinedPeripheralBatteries both({&upower, &kernel});
    const utilities::network::UtilityPeripheralBatteryController controller(both);
    platform::LogindSystemSleepNotices sleep({.busAddress = address});
    // A signal sent before the subscription is in place would be lost, and the waits further down
    // would then run out.
    ASSERT_TRUE(eventually([&] { return sleep.listening(); }));

    platform::SerialQueue queue("com.quillmar.utility-peripheral-battery");
    platform::ManualClock clock;
    platform::ManualQueue mainQueue("main", clock);
    platform::InMemoryDefaultsStore defaults;
    std::vector<std::vector<utilities::network::UtilityPeripheralBattery>> alerts;
    // Declared after the queues, the store, the controller and the notices it is given, so it is
    // destroyed before them.
    utilities::network::UtilityPeripheralBatteryMonitor monitor(
        {queue, mainQueue, platform::SystemClock::shared(), defaults, controller, sleep});
    monitor.setOnLowBattery([&](const auto& devices) { alerts.push_back(devices); });
    const std::string mouse = served([&] { return controller.supportedDevices(); }).at(1).id;

    // The test hears the notices after the monitor does, so once it has heard one, the
    // monitor's reaction is on its queue.
    bool asleep = false, awake = false;
    auto heard = sleep.observe({.willSleep = [&] { asleep = true; }, .didWake = [&] { awake = true; }});
    // The order matters. The empty task returns once everything queued before it has run, battery
    // checks included; only then does the main queue hold the alerts those checks posted, and it
    // runs them only when told to. The other way round, an alert would stay undelivered.
    const auto settle = [&] {
        served([&] { queue.sync([] {}); });
        mainQueue.runUntilIdle();
    };
    // Turns Qt's event loop in slices of up to 10 ms so that D-Bus signals get delivered while
    // waiting. The flag is taken by reference, since the observer changes it during the wait.
    const auto hear = [&](const bool& flag) {
        return eventually([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return flag;
        });
    };

    // Started with no device selected, so the mouse at 12 % raises nothing yet.
    monitor.start({});
    settle();
    logind_->announceSleep(true);
    ASSERT_TRUE(hear(asleep));
    settle();
    // The mouse is low already, so a check made now would raise an alert. The selection has to be
    // kept through the sleep, as the check on waking relies on it.
    monitor.updateSelectedIDs({mouse});
    settle();
    EXPECT_TRUE(alerts.empty()) << "no check while the system sleeps";

    logind_->announceSleep(false);
    ASSERT_TRUE(hear(awake));
    settle();
    ASSERT_EQ(alerts.size(), 1u) << "waking checks at once";
    EXPECT_EQ(alerts[0].at(0).id, mouse);
    EXPECT_TRUE(defaults.contains(utilities::network::UtilityPeripheralBatteryMonitor::lastAlertKey));
    // Stopping and then draining both queues leaves no work behind that could reach the locals of
    // this test as they are destroyed.
    monitor.stop();
    settle();
}

// UPower tells each change it reads: the monitor warns about a mouse that ran low as UPower says
// so, where it would otherwise wait for its next check, half an hour on. Changes that show nothing
// of a device (the machine's battery's time estimate) are let pass.
TEST_F(NetworkDBusTest, AMouseRunningLowIsWarnedAboutWhenUPowerSaysSo) {
    const QString mousePath = QStringLiteral("/org/freedesktop/UPower/devices/mouse_dev_34_88");
    // Lowered in UPower and, on the next line, in the kernel's files too: the combined list reads
    // both, and they must not disagree about the level.
    upower().devices[mousePath][QStringLiteral("Percentage")] = 40.0;
    root.write("sys/class/power_supply/hid-34:88:5d:00:00:01-battery/capacity", "40\n");
    const platform::network::PowerSupplyPeripheralBatteries kernel{platform::HostRoot(root.path())};
    platform::network::UPowerPeripheralBatteries upowerList({.busAddress = address}, kernel);
    const platform::network::CombinedPeripheralBatteries both({&upowerList, &kernel});
    const utilities::network::UtilityPeripheralBatteryController controller(both);
    platform::network::UPowerBatteryChanges changes({.busAddress = address});
    ASSERT_TRUE(eventually([&] { return changes.listening(); }));
    int heard = 0;
    auto counting = changes.observe([&] { ++heard; });

    platform::SerialQueue queue("com.quillmar.utility-peripheral-battery");
    platform::ManualClock clock;
    platform::ManualQueue mainQueue("main", clock);
    platform::InMemoryDefaultsStore defaults;
    // Nothing announces sleep or waking through this object, so the alert below cannot come from
    // the check on waking.
    platform::SleepNoticeFanOut sleep;
    std::vector<std::vector<utilities::network::UtilityPeripheralBattery>> alerts;
    utilities::network::UtilityPeripheralBatteryMonitor monitor(
        {queue, mainQueue, platform::SystemClock::shared(), defaults, controller, sleep, &changes});
    monitor.setOnLowBattery([&](const auto& devices) { alerts.push_back(devices); });
    const auto settle = [&] {
        served([&] { queue.sync([] {}); });
        mainQueue.runUntilIdle();
    };
    // Waits for at least this many changes, not exactly as many, so a surplus has to be ruled out
    // by a separate comparison.
    const auto hear = [&](int count) {
        return eventually([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return heard >= count;
        });
    };
    const std::string mouse = served([&] { return controller.supportedDevices(); }).at(1).id;
    monitor.start({mouse});
    settle();
    EXPECT_TRUE(alerts.empty()) << "40 % is not low";

    // The monitor hears before the test does: once the test has heard, its check is queued.
    upower().change(busConnection(), QStringLiteral("/org/freedesktop/UPower/devices/battery_BAT0"),
                    {{QStringLiteral("TimeToEmpty"), QVariant::fromValue(qint64(3600))}});
    // The kernel's file is changed before UPower speaks, so the check set off by the signal finds
    // 9 % in both sources.
    root.write("sys/class/power_supply/hid-34:88:5d:00:00:01-battery/capacity", "9\n");
    upower().change(busConnection(), mousePath, {{QStringLiteral("Percentage"), 9.0}});
    ASSERT_TRUE(hear(1));
    // D-Bus keeps the order of messages from one sender, and the time estimate was sent first.
    // Once the percentage has been heard the estimate has already been dealt with, so a count of 1
    // shows that it was passed over and not merely late.
    EXPECT_EQ(heard, 1) << "a time estimate is no change of a device";
    settle();
    ASSERT_EQ(alerts.size(), 1u) << "warned with no timer's turn";
    EXPECT_EQ(alerts[0].at(0).id, mouse);
    EXPECT_EQ(alerts[0].at(0).percent, 9);

    // A device that comes is word too.
    upower().add(busConnection(), QStringLiteral("/org/freedesktop/UPower/devices/keyboard_dev_77"),
                 upowerDevice(4, false, 50, QStringLiteral("Keys"), QStringLiteral("77"), QStringLiteral("77")));
    EXPECT_TRUE(hear(2));
    monitor.stop();
    settle();
}

// A bus that takes connections and never answers: whoever waits on it waits for good, until
// the test lets go of what it holds.
class SilentBus {
public:
    explicit SilentBus(const std::filesystem::path& path) : path_(path) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Writes at most the size of sun_path, closing zero included, which is 108 bytes on Linux;
        // the path has to fit for address() to name the same socket.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // A constructor cannot use gtest's fatal assertions, so the failure is recorded and
        // construction goes on. The thread below then ends at once, as accepting on a socket that
        // does not listen fails, and letGo can still join it.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0)
            ADD_FAILURE() << "the silent bus cannot listen at " << path;
        accepting_ = std::thread([this] {
            for (;;) {
                // Blocks without holding the lock, so accepted() can be called meanwhile. Any
                // error ends the loop, including the one letGo causes by shutting the listener
                // down.
                const int held = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (held < 0) return;
                std::lock_guard lock(mutex_);
                held_.push_back(held);
            }
        });
    }
    ~SilentBus() { letGo(); }

    std::string address() const { return "unix:path=" + path_.string(); }
    int accepted() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(held_.size());
    }
    // Closes every connection, so whoever waits on one gives up.
    void letGo() {
        // A second call does nothing, so the destructor may follow an explicit call. The listener
        // is not guarded by the mutex: the two calls must not overlap, which the test ensures by
        // joining its watching thread first.
        if (listener_ < 0) return;
        ::shutdown(listener_, SHUT_RDWR);
        // The shutdown has woken the blocked accept. Joining before the close means the
        // descriptor's number cannot be reused while the thread still accepts on it, and that no
        // connection is added after the loop below.
        accepting_.join();
        ::close(std::exchange(listener_, -1));
        std::lock_guard lock(mutex_);
        // The descriptors are closed but stay in the list, so accepted() still gives the full
        // count afterwards.
        for (const int held : held_) ::close(held);
    }

private:
    std::filesystem::path path_;
    int listener_ = -1;
    std::thread accepting_;
    mutable std::mutex mutex_;
    std::vector<int> held_;
};

// The app makes these on its interface's thread: making them must not wait on the bus, even a
// bus that never answers. Were it to wait, it would still be making them while the bus holds
// its connection.
TEST(PeripheralBatteryBackendsAtTheRoot, MakingThemNeverWaitsOnTheBus) {
    TempDir folder;
    SilentBus bus(folder.path() / "bus");
    platform::CapturedLog console;
    std::atomic<bool> making{true};
    std::atomic<bool> waitedOnTheBus{false};
    // Waits up to 20 s for a connection, then up to 10 s for the making to end. If it ends
    // promptly the flag stays false; if it hangs, the flag is set after those 10 s. In both cases,
    // and when nobody connects, the bus lets go, so a hang becomes a failed expectation and not a
    // stuck test.
    std::thread watch([&] {
        if (eventually([&] { return bus.accepted() > 0; }, 20s) && !eventually([&] { return !making.load(); }, 10s))
            waitedOnTheBus = true;
        bus.letGo();
    });
    {
        auto backends = platform::network::makePeripheralBatteryBackends(platform::HostRoot("/"), console.log(),
                                                                         {.systemBusAddress = bus.address()});
        making = false;
        // After the join the flag and the number of connections are final, as letGo has ended the
        // accepting thread as well.
        watch.join();
        EXPECT_FALSE(waitedOnTheBus);
        EXPECT_GT(bus.accepted(), 0) << "logind's notices are subscribed to all the same, off this thread";
        // The cast is unchecked and relies on the host root "/" giving logind's notices. The bus
        // never answered, so they cannot be listening.
        EXPECT_FALSE(static_cast<platform::LogindSystemSleepNotices&>(*backends.sleepNotices).listening());
    }
}

}  // namespace
}  // namespace quillmar::testing
