// The kernel's attributes read through descriptors held from one read to the next, over a tree
// mounted as the kernel's is (a read of a device gone answers ENODEV on a descriptor held).
#include "platform/core/SysfsAttributes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/FakeSysfs.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

class HeldAttributes : public ::testing::Test {
protected:
    void serve() {
        if (auto why = sysfs.serve()) GTEST_SKIP() << "the fake sysfs tree cannot be mounted here: " << *why;
    }

    // This process's descriptors open on an attribute `name` of the tree.
    int descriptorsOn(const std::string& name) const {
        int count = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const auto target = fs::read_symlink(entry.path(), error).string();
            if (!error && target.starts_with(sysfs.root().string() + "/") && target.ends_with("/" + name)) ++count;
        }
        return count;
    }

    // The driver's next value, written to the file beneath the mount (a device's own path).
    void driverShows(const fs::path& device, const std::string& name, const std::string& value) {
        std::ofstream(sysfs.files() / device / name, std::ios::trunc) << value << '\n';
    }

    testing::TempDir root;
    testing::FakeSysfs sysfs{root / "sys"};
};

TEST_F(HeldAttributes, AnAttributeIsOpenedOnceAndReadAfreshEveryTime) {
    const auto fan = sysfs.addThinkpadFan("hwmon3", true);
    serve();
    KernelSysfsAttributes attributes(sysfs.root());

    EXPECT_EQ(attributes.read(fan, "fan1_input"), "2900");
    driverShows("devices/platform/thinkpad_hwmon/hwmon/hwmon3", "fan1_input", "3100");
    EXPECT_EQ(attributes.read(fan, "fan1_input"), "3100");
    EXPECT_EQ(sysfs.reads(fan, "fan1_input"), 2u) << "each read is a look of its own";
    EXPECT_EQ(descriptorsOn("fan1_input"), 1);
    // A write beside the descriptor held for reading: the next read shows what the driver kept.
    EXPECT_EQ(attributes.read(fan, "pwm1"), "255");
    EXPECT_EQ(attributes.write(fan, "pwm1_enable", "1"), 0);
    EXPECT_EQ(attributes.write(fan, "pwm1", "100"), 0);
    EXPECT_EQ(attributes.read(fan, "pwm1"), "109") << "thinkpad_acpi's level 3";
    EXPECT_EQ(descriptorsOn("pwm1"), 1);
}

TEST_F(HeldAttributes, ADeviceThatGoesReadsAbsentAndIsReadAgainOnceBack) {
    const auto battery = sysfs.addBattery("BAT0", 80, 70);
    serve();
    KernelSysfsAttributes attributes(sysfs.root());

    EXPECT_EQ(attributes.read(battery, "capacity"), "64");
    sysfs.vanish(battery);
    EXPECT_EQ(attributes.read(battery, "capacity"), std::nullopt);
    EXPECT_EQ(descriptorsOn("capacity"), 0) << "what the device's folder held goes with it";
    EXPECT_EQ(attributes.read(battery, "status"), std::nullopt);

    sysfs.reappear(battery);
    driverShows("devices/platform/acpi/power_supply/BAT0", "capacity", "63");
    EXPECT_EQ(attributes.read(battery, "capacity"), "63");
    EXPECT_EQ(descriptorsOn("capacity"), 1);
}

}  // namespace
}  // namespace quillmar::platform
