/*
 * Follows a DDC message on Linux from a connector's EDID to an i2c bus number, through a device
 * file and back with the monitor's reply. The fixture builds a sysfs-like tree in a temporary
 * folder and puts simulated monitors behind a fake device layer, so its tests need no hardware.
 * Monitors, transport pauses and the brightness controller's path share one manual clock, so waits
 * take no real time. The last tests do without the fixture: they try the real device opener on a
 * temporary folder and the EDID parser on damaged blocks.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Quillmar/Utilities/Displays/SystemDDC.h"
#include "platform/display/Edid.h"
#include "platform/display/LinuxDisplayI2C.h"
#include "platform/display/SimulatedDDCMonitor.h"
#include "platform/display/SimulatedDisplaySet.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::displays {
namespace {

using platform::DrmConnector;
using platform::SimulatedDDCMonitor;
using namespace std::chrono_literals;

// The i2c-dev side of a monitor: the bytes the transport writes to its address reach the
// monitor, and reads return its reply. A bus without a monitor cannot be opened, as an i2c
// device the user may not use cannot.
class FakeI2CEndpoint final : public platform::I2CDeviceFiles {
public:
    // Keyed by bus number. The eDP connector's bus 3 has no entry, so opening it fails.
    std::map<int, std::shared_ptr<SimulatedDDCMonitor>> monitors;
    // Holds the select, write and read calls in order, refused ones included, because each is
    // logged before its address is checked. Opens are not logged.
    std::vector<std::string> traffic;

    std::unique_ptr<platform::I2CDeviceFile> open(int bus) override {
        const auto found = monitors.find(bus);
        if (found == monitors.end()) return nullptr;
        return std::make_unique<File>(*this, found->second);
    }

private:
    class File final : public platform::I2CDeviceFile {
    public:
        File(FakeI2CEndpoint& owner, std::shared_ptr<SimulatedDDCMonitor> monitor)
            : owner_(owner), monitor_(std::move(monitor)) {}
        // Accepts whatever address it is given; a wrong one shows only later, when write fails or
        // read returns nullopt.
        bool selectAddress(std::uint8_t address) override {
            address_ = address;
            owner_.traffic.push_back("address " + std::to_string(address));
            return true;
        }
        bool write(const std::vector<std::uint8_t>& bytes) override {
            owner_.traffic.push_back("write " + std::to_string(bytes.size()));
            return address_ == 0x37 && monitor_->receive(bytes);
        }
        std::optional<std::vector<std::uint8_t>> read(std::size_t count) override {
            owner_.traffic.push_back("read " + std::to_string(count));
            if (address_ != 0x37) return std::nullopt;
            return monitor_->reply(count);
        }

    private:
        FakeI2CEndpoint& owner_;
        std::shared_ptr<SimulatedDDCMonitor> monitor_;
        // Starts at 0, so a write or read before selectAddress fails instead of reaching the
        // monitor.
        std::uint8_t address_ = 0;
    };
};

class LinuxDisplayI2CTest : public ::testing::Test {
protected:
    testing::TempDir root;
    std::filesystem::path drm = root.path() / "sys/class/drm";
    platform::ManualClock clock;
    FakeI2CEndpoint endpoint;
    std::vector<platform::Clock::Duration> pauses;
    // Declared last because it takes drm and endpoint, and its callback uses pauses and clock. The
    // callback logs the pause and moves the monitors' clock instead of sleeping.
    platform::LinuxDisplayI2C i2c{drm, endpoint, [this](std::chrono::nanoseconds d) {
                                      pauses.push_back(d);
                                      clock.advance(d);
                                  }};

    // A connector folder as the kernel lays it out: status, edid, and the DDC adapter as a
    // "ddc" link (HDMI, DVI) or an "i2c-N" child (DisplayPort's AUX channel).
    void connector(const std::string& name, const std::string& status, const std::vector<std::uint8_t>& edid,
                   std::optional<int> ddcLink, std::optional<int> auxChild) {
        const auto folder = drm / name;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "status") << status << "\n";
        std::ofstream out(folder / "edid", std::ios::binary);
        out.write(reinterpret_cast<const char*>(edid.data()), static_cast<std::streamsize>(edid.size()));
        // The link dangles: three levels up from the connector folder is sys, where no i2c-N is
        // created. The bus number has to come from the link's own text.
        if (ddcLink) std::filesystem::create_symlink("../../../i2c-" + std::to_string(*ddcLink), folder / "ddc");
        if (auxChild) std::filesystem::create_directories(folder / ("i2c-" + std::to_string(*auxChild)));
    }

    void SetUp() override {
        connector("card0-eDP-1", "connected", platform::makeEdid(0x0610, 41001, 0, "Panel"), std::nullopt, 3);
        connector("card0-HDMI-A-1", "connected", platform::makeEdid(7789, 30000, 1234567, "Studio 27"), 4,
                  std::nullopt);
        connector("card0-DP-1", "connected", platform::makeEdid(4268, 41249, 8765, "Office 24"), std::nullopt, 6);
        connector("card0-DP-2", "disconnected", {}, std::nullopt, 7);
        // Neither folder holds connector files. Counting them would break the expected total of
        // four connectors.
        std::filesystem::create_directories(drm / "card0");
        std::filesystem::create_directories(drm / "renderD128");
        auto studio = std::make_shared<SimulatedDDCMonitor>(clock);
        // The current value comes first, then the maximum. The two monitors have different
        // maximums, so a scaled value can be told from a plain percentage.
        studio->setControl(0x10, {60, 100});
        endpoint.monitors[4] = studio;
        auto office = std::make_shared<SimulatedDDCMonitor>(clock);
        office->setControl(0x10, {40, 80});
        endpoint.monitors[6] = office;
    }
};

TEST_F(LinuxDisplayI2CTest, TheBusMapComesFromTheConnectorsEdids) {
    const auto connectors = platform::readDrmConnectors(drm);
    ASSERT_EQ(connectors.size(), 4u);
    // The order is by name, byte by byte: DP-1, DP-2, HDMI-A-1, eDP-1, since a capital H sorts
    // before a small e. Index 1 is therefore the disconnected connector.
    EXPECT_EQ(connectors[0].name, "card0-DP-1");
    EXPECT_EQ(connectors[0].buses, std::vector<int>{6});
    EXPECT_FALSE(connectors[1].connected);
    EXPECT_EQ(connectors[2].buses, std::vector<int>{4});
    EXPECT_EQ(platform::parseEdid(connectors[2].edid), (platform::EdidIdentity{7789, 30000, 1234567, "Studio 27"}));

    EXPECT_EQ(i2c.busesFor(7789, 30000, 1234567), std::vector<int>{4});
    EXPECT_EQ(i2c.busesFor(7789, 30000, 0), std::vector<int>{4});  // a display without a serial
    EXPECT_EQ(i2c.busesFor(7789, 30000, 1), std::vector<int>{});
    EXPECT_EQ(i2c.busesFor(1, 2, 3), std::vector<int>{});

    // A second monitor reporting the same numbers makes both ambiguous.
    connector("card1-HDMI-A-2", "connected", platform::makeEdid(7789, 30000, 1234567, "Studio 27"), 9, std::nullopt);
    // The lookup was already used before this connector existed, so it has to read the tree anew.
    // With two candidates it gives no bus, and no message can go to the wrong monitor.
    EXPECT_EQ(i2c.busesFor(7789, 30000, 1234567), std::vector<int>{});
}

TEST_F(LinuxDisplayI2CTest, AMessageGoesToTheDisplayAddressAndTheReplyWaitsItsDelay) {
    const auto get = SystemDDC::withChecksum({0x51, 0x82, 0x01, 0x10});
    // The checksum also covers 0x6E, which is address 0x37 shifted left by one bit and is not in
    // the buffer. Here it comes to 0xAC.
    EXPECT_EQ(get.back(), 0x6E ^ 0x51 ^ 0x82 ^ 0x01 ^ 0x10);
    const auto reply = i2c.transact(4, get, 11);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 11u);
    // Byte 9 is the low byte of the current value.
    EXPECT_EQ((*reply)[9], 60);
    // 55 is 0x37 in decimal, and the five bytes written are the four of the message plus the
    // checksum.
    EXPECT_EQ(endpoint.traffic, (std::vector<std::string>{"address 55", "write 5", "read 11"}));
    EXPECT_EQ(pauses, (std::vector<platform::Clock::Duration>{50ms}));

    // Sets control 0x10 to 0x001E, which is 30. An empty vector means the write worked and no
    // reply was asked for; nullopt means failure.
    EXPECT_EQ(i2c.transact(4, SystemDDC::withChecksum({0x51, 0x84, 0x03, 0x10, 0x00, 0x1E}), 0),
              std::vector<std::uint8_t>{});
    EXPECT_EQ(pauses.size(), 1u);                       // no reply, no wait
    EXPECT_EQ(i2c.transact(5, get, 11), std::nullopt);  // no device, or no access to it
}

// The whole DDC path on the Linux transport: displays from the simulated set, their channel
// through sysfs and the fake i2c endpoints.
TEST_F(LinuxDisplayI2CTest, BrightnessIsSetAndReadBackThroughI2CDev) {
    platform::SimulatedDisplaySet displays(clock);
    SystemDDC ddc(displays, i2c, clock, [this](platform::Clock::Duration d) { clock.advance(d); });
    UtilityDisplayController controller(ddc.transport(), {}, {},
                                        [&](std::uint32_t id) { return displays.numbers(id).builtIn; }, {});
    // The fraction is taken of the monitor's own maximum: 0.3 of 100 is 30 here, and 1.0 of 80 is
    // 80 on the other one.
    EXPECT_EQ(controller.setBrightness(platform::SimulatedDisplaySet::leftMonitorID, 0.3, std::nullopt),
              (DDCValue{30, 100}));
    EXPECT_EQ(endpoint.monitors[4]->control(0x10)->current, 30);
    EXPECT_EQ(controller.setBrightness(platform::SimulatedDisplaySet::rightMonitorID, 1.0, std::nullopt),
              (DDCValue{80, 80}));
}

TEST(PosixI2CDeviceFilesTest, OpensOnlyCharacterDevices) {
    testing::TempDir dev;
    std::ofstream(dev.path() / "i2c-3") << "not a device";
    // The target is a real character device, so only the refusal of links can make this open fail.
    std::filesystem::create_symlink("/dev/null", dev.path() / "i2c-4");
    platform::PosixI2CDeviceFiles files(dev.path());
    EXPECT_EQ(files.open(3), nullptr);
    EXPECT_EQ(files.open(4), nullptr);  // a link is never followed
    EXPECT_EQ(files.open(5), nullptr);
}

TEST(EdidTest, ParsesTheIdentityAndRefusesDamagedBlocks) {
    // The name is cut to the 13 characters an EDID text descriptor holds. The serial has four
    // different bytes, so a mix-up of byte order between builder and parser would show.
    auto edid = platform::makeEdid(0x0610, 0xA029, 0x01020304, "A very long monitor name");
    EXPECT_EQ(platform::parseEdid(edid), (platform::EdidIdentity{0x0610, 0xA029, 0x01020304, "A very long m"}));
    auto damaged = edid;
    // One flipped bit spoils the checksum over the 128-byte block. The 100 bytes tried next are
    // short of a whole block.
    damaged[20] ^= 1;
    EXPECT_EQ(platform::parseEdid(damaged), std::nullopt);
    EXPECT_EQ(platform::parseEdid(std::vector<std::uint8_t>(edid.begin(), edid.begin() + 100)), std::nullopt);
}

}  // namespace
}  // namespace quillmar::utilities::displays
