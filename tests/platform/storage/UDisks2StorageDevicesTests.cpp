// The disk service over D-Bus: ejecting a loop-mounted image through a fake udisks2 on a bus of
// the test's own, with the in-use check before it, and the drives' SMART records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnection>

#include "Quillmar/Utilities/Storage/UtilityStorageController.h"
#include "platform/storage/StorageBackends.h"
#include "platform/storage/SystemStorageVolumes.h"
#include "platform/storage/UDisks2StorageDevices.h"
#include "tests/support/FakeSessionServices.h"
#include "tests/support/FakeUDisks2.h"
#include "tests/support/LoopMount.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ServedBus.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::DiskSmart;
using platform::StorageVolume;
using utilities::storage::UtilityExternalVolume;
using utilities::storage::UtilityStorageController;

// One bus and one fake udisks2 for the whole suite: starting a bus costs more than the tests.
class UDisks2Test : public ::testing::Test {
protected:
    // Either early return leaves fake_ null, and without dbus-daemon bus_ is null too. Nothing is
    // reported here; SetUp turns each case into a failure of the test that runs next.
    static void SetUpTestSuite() {
        if (!PrivateBus::installed()) return;
        bus_ = new ServedBus(QStringLiteral("fake-udisks2"));
        if (bus_->address().empty()) return;
        fake_ = new FakeUDisks2(bus_->connection());
        bus_->serve(QStringLiteral("org.freedesktop.UDisks2"), QString::fromLatin1(FakeUDisks2::kRoot), fake_);
    }
    // The fake was built on the bus's connection, so it goes first. Deleting a null pointer does
    // nothing, which covers a setup that stopped early.
    static void TearDownTestSuite() {
        delete fake_;
        delete bus_;
        fake_ = nullptr;
        bus_ = nullptr;
    }

    // The order of the assertions matters: the first one returns before a null bus_ is used, and a
    // fatal failure here keeps the test body from reaching fake(). The fake is shared by the
    // suite, so one test's blocks and drives are cleared before the next.
    void SetUp() override {
        ASSERT_TRUE(PrivateBus::installed()) << "dbus-daemon is not installed";
        ASSERT_FALSE(bus_->address().empty()) << bus_->log();
        fake().blocks.clear();
        fake().drives.clear();
    }

    static FakeUDisks2& fake() { return *fake_; }
    static std::string address() { return bus_->address(); }

private:
    // These are static because GoogleTest makes a new fixture object for each test, while the bus
    // and the fake have to last for the whole suite.
    static inline ServedBus* bus_ = nullptr;
    static inline FakeUDisks2* fake_ = nullptr;
};

// The same volume is ejected three times: with a file open, with the service refusing, and with
// nothing in the way. The first two must leave it mounted, each with its own message.
TEST_F(UDisks2Test, EjectAllUnmountsAnIdleLoopMountAndPowersItsDriveOffButNeverOneInUse) {
    TempDir dir;
    LoopMount loop(dir.path(), 16, "Travel");
    if (!loop.mounted()) GTEST_SKIP() << *loop.skipReason();
    // The fake lists blocks by bare device name, so /dev/loop5 becomes "loop5". The block's drive
    // field in turn names the entry in drives that is to be powered off.
    const std::string name = fs::path(loop.device()).filename();
    fake().blocks[name] = {.device = loop.device(), .mountPoint = loop.mountPoint(), .drive = "Travel_Drive"};
    fake().drives["Travel_Drive"] = {};

    platform::SystemStorageVolumes volumes;
    platform::UDisks2StorageDevices devices({.busAddress = address()});
    platform::SystemProcessRunner runner;
    UtilityStorageController controller(volumes, devices, runner);
    const auto listed = controller.externalVolumes();
    const auto it = std::find_if(listed.begin(), listed.end(),
                                 [&](const UtilityExternalVolume& volume) { return volume.url == loop.mountPoint(); });
    ASSERT_NE(it, listed.end());
    const UtilityExternalVolume travel = *it;

    const fs::path held = loop.mountPoint() / "open.txt";
    // The test process itself holds this file open, so the in-use check has to find it through the
    // real /proc.
    const int fd = ::open(held.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const auto inUse = served([&] { return controller.ejectAll({travel}); });
    ::close(fd);
    ASSERT_EQ(inUse.size(), 1u);
    EXPECT_FALSE(inUse[0].ejected);
    EXPECT_EQ(inUse[0].message, "Volume is in use.");
    // The failed eject alone would not tell who refused. A count of zero shows that the in-use
    // check stopped it before the service was asked.
    EXPECT_EQ(fake().blocks[name].unmounts, 0) << "nothing is asked of the service while a file is open";
    EXPECT_TRUE(loop.stillMounted());

    // The file is closed by now, so the in-use check lets the volume through and the refusal comes
    // from the service. Its text must reach the user unchanged.
    fake().blocks[name].busy = "Error unmounting " + loop.device() + ": target is busy";
    const auto refused = served([&] { return controller.ejectAll({travel}); });
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_FALSE(refused[0].ejected);
    EXPECT_EQ(refused[0].message, "Error unmounting " + loop.device() + ": target is busy");
    EXPECT_TRUE(loop.stillMounted());

    fake().blocks[name].busy.reset();
    const auto results = served([&] { return controller.ejectAll({travel}); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ejected) << results[0].message.value_or("");
    EXPECT_FALSE(results[0].message);
    EXPECT_FALSE(loop.stillMounted());
    EXPECT_TRUE(fs::exists(loop.mountPoint())) << "the folder stays; the mount table decided";
    EXPECT_TRUE(fake().drives["Travel_Drive"].poweredOff);
}

TEST_F(UDisks2Test, SmartRecordsComeFromTheDriveBehindTheVolume) {
    platform::UDisks2StorageDevices devices({.busAddress = address()});
    fake().blocks["sdz1"] = {.device = "/dev/sdz1", .drive = "Disk"};
    fake().blocks["loop9"] = {.device = "/dev/loop9"};
    const StorageVolume onDisk{.source = "/dev/sdz1"};

    // Two kinds of nothing are kept apart: an empty optional means that the drive offers no SMART
    // interface, a default DiskSmart that it has one but no usable record yet.
    struct Case {
        const char* what;
        std::optional<FakeUDisks2::Drive::Smart> record;
        std::optional<DiskSmart> expected;
    };
    // In the failing drive's record the hours and the temperature are 0, which must come out as
    // unknown and not as 0 seconds or 0 kelvin. In the record never read, the second value is 0,
    // and that discards the rest, even the failing flag.
    const Case cases[] = {
        {"a read record", FakeUDisks2::Drive::Smart{false, 1700000000, 36000, 308.15},
         DiskSmart{.failing = false, .powerOnSeconds = 36000, .temperatureKelvin = 308.15}},
        {"a failing drive", FakeUDisks2::Drive::Smart{true, 1, 0, 0}, DiskSmart{.failing = true}},
        {"never read", FakeUDisks2::Drive::Smart{true, 0, 5, 300}, DiskSmart{}},
        {"no ATA interface", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The drive's entry is replaced on each round while the same devices object goes on
        // asking, so an answer kept from the round before would show up as a mismatch.
        fake().drives["Disk"] = {.smart = c.record};
        EXPECT_EQ(served([&] { return devices.smart(onDisk); }), c.expected) << c.what;
    }
    // These are three ways to have no drive: a block the service knows without one, a device it
    // does not know, and a source that is no device path at all.
    EXPECT_EQ(served([&] { return devices.smart({.source = "/dev/loop9"}); }), std::nullopt) << "no drive";
    EXPECT_EQ(served([&] { return devices.smart({.source = "/dev/unknown"}); }), std::nullopt);
    EXPECT_EQ(served([&] { return devices.smart({.source = "tmpfs"}); }), std::nullopt);
}

TEST_F(UDisks2Test, WithoutTheServiceEveryEjectIsRefusedWithTheReason) {
    TempDir dir;
    // This bus runs without a disk service on it, apart from the suite's shared bus where the fake
    // answers.
    PrivateBus empty(dir / "bus", dir / "log");
    ASSERT_FALSE(empty.address().empty()) << empty.log();
    auto devices = platform::makeStorageDevices(empty.address());
    const auto refusal = devices->eject({.source = "/dev/sdz1"});
    ASSERT_TRUE(refusal);
    // Only the start of the message is compared, because what follows the colon is the reason for
    // the particular failure.
    EXPECT_TRUE(refusal->starts_with("The disk service is not available: ")) << *refusal;
    EXPECT_FALSE(devices->smart({.source = "/dev/sdz1"}));

    // The counterpart on the shared bus: the same eject now brings back the fake's own text, so
    // the earlier refusal came from the missing service and not from the request.
    fake().blocks["sdz1"] = {.device = "/dev/sdz1", .mountPoint = dir / "nowhere", .busy = "busy"};
    auto real = served([&] { return platform::makeStorageDevices(address()); });
    EXPECT_EQ(served([&] { return real->eject({.source = "/dev/sdz1"}); }), "busy") << "the service itself answered";
}

// The disk service that starts after the app is found at the next eject, not refused for good.
TEST(UDisks2LateService, AServiceThatStartsLaterIsFoundAtTheNextEject) {
    ASSERT_TRUE(PrivateBus::installed()) << "dbus-daemon is not installed";
    ServedBus bus(QStringLiteral("late-udisks2"));
    ASSERT_FALSE(bus.address().empty()) << bus.log();
    // One devices object serves both ejects. It is created and refused before the service exists,
    // so a failure remembered from the first attempt would make the second one fail too.
    auto devices = platform::makeStorageDevices(bus.address());
    const auto refusal = served([&] { return devices->eject({.source = "/dev/sdy1"}); });
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->starts_with("The disk service is not available: ")) << *refusal;

    // The fake is declared after the bus whose connection it uses, so it is destroyed before it.
    FakeUDisks2 fake(bus.connection());
    fake.blocks["sdy1"] = {.device = "/dev/sdy1", .mountPoint = "/nowhere", .busy = "busy"};
    ASSERT_TRUE(bus.serve(QStringLiteral("org.freedesktop.UDisks2"), QString::fromLatin1(FakeUDisks2::kRoot), &fake));
    EXPECT_EQ(served([&] { return devices->eject({.source = "/dev/sdy1"}); }), "busy") << "the service answered";
}

TEST(StorageBackends, ThePrivateRootGetsTheSimulationAndTheSystemRootTheKernel) {
    TempDir dir;
    const auto demo = platform::makeStorageBackends(platform::HostRoot(dir.path()));
    ASSERT_TRUE(demo.simulated);
    const auto volumes = demo.volumes->mountedVolumes();
    ASSERT_TRUE(volumes);
    ASSERT_EQ(volumes->size(), 1u);
    EXPECT_EQ((*volumes)[0].mountPoint, dir / "Volumes/Quillmar Demo") << "below the private root";
    EXPECT_EQ((*volumes)[0].internal, false);
    // The demo's eject-all goes the user's way: the in-use check, then the eject.
    platform::SystemProcessRunner runner;
    // The controller is given both halves of the backends: it lists and checks through volumes and
    // ejects through devices. The list is empty afterwards only if both work on the same simulated
    // state.
    UtilityStorageController controller(*demo.volumes, *demo.devices, runner);
    const auto ejected = controller.ejectAllVolumes();
    ASSERT_EQ(ejected.size(), 1u);
    EXPECT_TRUE(ejected[0].ejected) << ejected[0].message.value_or("");
    EXPECT_TRUE(demo.volumes->mountedVolumes()->empty()) << "one simulation behind both";

    const auto system = served([] { return platform::makeStorageBackends(platform::HostRoot("/")); });
    EXPECT_FALSE(system.simulated);
    // The cast gives null for any other implementation, so this shows that the system root got the
    // volumes read from the kernel and not merely some object.
    EXPECT_NE(dynamic_cast<platform::SystemStorageVolumes*>(system.volumes.get()), nullptr);
    ASSERT_TRUE(system.devices);
}

}  // namespace
}  // namespace quillmar::testing
