// UPower's peripherals and logind's sleep notices over D-Bus, against fakes served on a bus of
// the test's own; the battery monitor on top of both.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <atomic>
#include <future>

#include "Quillmar/Utilities/Network/UtilityPeripheralBatteryMonitor.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/SerialQueue.h"
#include "platform/network/PeripheralBatteryBackends.h"
#include "platform/network/UPowerPeripheralBatteries.h"
#include "platform/power/LogindSystemSleepNotices.h"
#include "tests/support/FakeSessionServices.h"
#include "tests/support/PrivateBus.h"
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
    static void SetUpTestSuite() {
        if (!PrivateBus::installed()) return;
        folder_ = new TempDir;
        bus_ = new PrivateBus(folder_->path() / "bus", folder_->path() / "dbus-daemon.log");
        if (bus_->address().empty()) return;
        server_ = new QDBusConnection(
            QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), QStringLiteral("fake-upower")));
        upower_ = new FakeUPower;
        logind_ = new FakeLogind(*server_);
        server_->registerVirtualObject(QStringLiteral("/org/freedesktop/UPower"), upower_, QDBusConnection::SubPath);
        server_->registerService(QStringLiteral("org.freedesktop.UPower"));
        server_->registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), logind_, QDBusConnection::SubPath);
        server_->registerService(QStringLiteral("org.freedesktop.login1"));
    }
    static void TearDownTestSuite() {
        delete logind_;
        delete upower_;
        if (server_) {
            delete server_;
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-upower"));
        }
        delete bus_;
        delete folder_;
    }
    void SetUp() override {
        ASSERT_TRUE(PrivateBus::installed()) << "dbus-daemon is not installed (scripts/bootstrap installs it)";
        ASSERT_FALSE(bus_->address().empty()) << bus_->log();
        address = bus_->address();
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
        root.write("sys/class/power_supply/hid-34:88:5d:00:00:01-battery/scope", "Device\n");
        root.write("sys/class/power_supply/hid-34:88:5d:00:00:01-battery/capacity", "12\n");
        root.write("sys/class/power_supply/hid-34:88:5d:00:00:01-battery/serial_number", "34:88:5d:00:00:01\n");
        root.write("sys/devices/hid/0005:046D:B023.0001/uevent", "");
        std::filesystem::create_directory_symlink(root / "sys/devices/hid/0005:046D:B023.0001",
                                                  root / "sys/class/power_supply/hid-34:88:5d:00:00:01-battery/device");
    }

    TempDir root;
    std::string address;
    static FakeLogind* logind_;

private:
    static TempDir* folder_;
    static PrivateBus* bus_;
    static QDBusConnection* server_;
    static FakeUPower* upower_;
};

TempDir* NetworkDBusTest::folder_ = nullptr;
PrivateBus* NetworkDBusTest::bus_ = nullptr;
QDBusConnection* NetworkDBusTest::server_ = nullptr;
FakeUPower* NetworkDBusTest::upower_ = nullptr;
FakeLogind* NetworkDBusTest::logind_ = nullptr;

TEST_F(NetworkDBusTest, UPowerListsThePeripheralsWithTheKernelsIdentity) {
    const platform::network::PowerSupplyPeripheralBatteries kernel{platform::HostRoot(root.path())};
    platform::network::UPowerPeripheralBatteries upower({.busAddress = address}, kernel);
    EXPECT_EQ(upower.unavailableReason(), std::nullopt);
    const auto entries = served([&] { return upower.batteryEntries(); });
    ASSERT_EQ(entries.size(), 2u) << "the machine's battery and charger are left out";
    EXPECT_EQ(entries[0].properties["Product"], "Headset");
    EXPECT_EQ(entries[0].properties["BatteryPercent"], 64.0);
    EXPECT_FALSE(entries[0].properties.contains("VendorID"));
    EXPECT_EQ(entries[1].properties["VendorID"], 0x046D);
    EXPECT_EQ(entries[1].properties["ProductID"], 0xB023);
    EXPECT_EQ(entries[1].registryEntryID, kernel.batteryEntries().at(0).registryEntryID);

    // Listed by both UPower and the kernel, the mouse is one device.
    const platform::network::CombinedPeripheralBatteries both({&upower, &kernel});
    const utilities::network::UtilityPeripheralBatteryController controller(both);
    const auto devices = served([&] { return controller.supportedDevices(); });
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].name, "MX Anywhere 3");
    EXPECT_EQ(devices[1].id, utilities::network::UtilityPeripheralBatteryController::stableDeviceID(
                                 0x046D, 0xB023, "34:88:5d:00:00:01", std::nullopt, 0));
}

TEST_F(NetworkDBusTest, WithoutUPowerTheKernelsListStands) {
    PrivateBus empty(root / "empty-bus", root / "empty.log");
    ASSERT_FALSE(empty.address().empty()) << empty.log();
    platform::CapturedLog console;
    auto backends = platform::network::makePeripheralBatteryBackends(platform::HostRoot("/"), console.log(),
                                                                     {.systemBusAddress = empty.address()});
    EXPECT_TRUE(console.contains("UPower cannot be asked"));
    EXPECT_FALSE(backends.simulatedBatteries) << "never a simulation at the host root \"/\"";
    const platform::network::PowerSupplyPeripheralBatteries kernel{platform::HostRoot(root.path())};
    platform::network::UPowerPeripheralBatteries upower({.busAddress = empty.address()}, kernel);
    EXPECT_TRUE(served([&] { return upower.batteryEntries(); }).empty());
}

TEST_F(NetworkDBusTest, TheBatteryMonitorSleepsAndWakesWithLogind) {
    const platform::network::PowerSupplyPeripheralBatteries kernel{platform::HostRoot(root.path())};
    platform::network::UPowerPeripheralBatteries upower({.busAddress = address}, kernel);
    const platform::network::CombinedPeripheralBatteries both({&upower, &kernel});
    const utilities::network::UtilityPeripheralBatteryController controller(both);
    platform::LogindSystemSleepNotices sleep({.busAddress = address});
    ASSERT_TRUE(sleep.listening());

    platform::SerialQueue queue("com.quillmar.utility-peripheral-battery");
    platform::ManualClock clock;
    platform::ManualQueue mainQueue("main", clock);
    platform::InMemoryDefaultsStore defaults;
    std::vector<std::vector<utilities::network::UtilityPeripheralBattery>> alerts;
    utilities::network::UtilityPeripheralBatteryMonitor monitor(
        {queue, mainQueue, platform::SystemClock::shared(), defaults, controller, sleep});
    monitor.setOnLowBattery([&](const auto& devices) { alerts.push_back(devices); });
    const std::string mouse = served([&] { return controller.supportedDevices(); }).at(1).id;

    // The test hears the notices after the monitor does, so once it has heard one, the
    // monitor's reaction is on its queue.
    bool asleep = false, awake = false;
    auto heard = sleep.observe({.willSleep = [&] { asleep = true; }, .didWake = [&] { awake = true; }});
    const auto settle = [&] {
        served([&] { queue.sync([] {}); });
        mainQueue.runUntilIdle();
    };
    const auto hear = [&](const bool& flag) {
        return eventually([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return flag;
        });
    };

    monitor.start({});
    settle();
    logind_->announceSleep(true);
    ASSERT_TRUE(hear(asleep));
    settle();
    monitor.updateSelectedIDs({mouse});
    settle();
    EXPECT_TRUE(alerts.empty()) << "no check while the system sleeps";

    logind_->announceSleep(false);
    ASSERT_TRUE(hear(awake));
    settle();
    ASSERT_EQ(alerts.size(), 1u) << "waking checks at once";
    EXPECT_EQ(alerts[0].at(0).id, mouse);
    EXPECT_TRUE(defaults.contains(utilities::network::UtilityPeripheralBatteryMonitor::lastAlertKey));
    monitor.stop();
    settle();
}

}  // namespace
}  // namespace quillmar::testing

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
