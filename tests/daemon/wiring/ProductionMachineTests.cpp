// The daemon's machine on a Linux laptop's kernel tree below a private host root: its sensors
// read and its sleep setting answered in this process, its devices found again when the kernel
// says one came.
#include "daemon/wiring/ProductionMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/smc/SMCKeyClient.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TempDir.h"

namespace quillmar::wiring {
namespace {

// Hands the daemon's callback to the test, which plays the kernel's uevent.
class FakeDeviceEvents final : public platform::DeviceEvents {
public:
    explicit FakeDeviceEvents(std::function<void()>& uevent) : uevent_(uevent) {}
    bool watch(std::function<void()> changed) override {
        uevent_ = std::move(changed);
        return true;
    }

private:
    std::function<void()>& uevent_;
};

TEST(ProductionMachine, KernelTreeIsReadInProcessAndItsDevicesFoundAgainOnAUevent) {
    testing::TempDir root;
    testing::FakeSysfs sysfs(root.path() / "sys");
    sysfs.addThinkpadFan("hwmon3", true);
    std::function<void()> uevent;
    ProductionMachine production(platform::HostRoot(root.path()), std::make_unique<FakeDeviceEvents>(uevent));
    ASSERT_TRUE(production.kernelSMC());
    ASSERT_TRUE(uevent) << "the machine listens for the kernel's word";
    auto machine = production.machine();
    EXPECT_TRUE(machine.kernelSMC);

    machine.sensors.refreshAll();
    const auto cpu = machine.sensors.readCPUSensorSnapshot(platform::SystemClock::shared().uptime());
    EXPECT_TRUE(cpu.isVerified);
    EXPECT_EQ(cpu.temperature, 51.0);
    EXPECT_EQ(machine.sensors.readFanRPM(0), 2900);
    // No system-wide sleep switch: off holds, on is refused, as the installed pmset answers.
    EXPECT_TRUE(machine.sleep.setSystemSleepDisabled(false));
    EXPECT_FALSE(machine.sleep.setSystemSleepDisabled(true));
    EXPECT_EQ(machine.sleep.readSystemSleepDisabled(), false);

    auto opened = machine.smcService.open();
    ASSERT_TRUE(opened.connection) << opened.error;
    platform::SMCKeyClient smc(*opened.connection);
    EXPECT_EQ(smc.readValue("FNum"), 1.0);
    // A battery comes: found once the kernel says so, not by looking for it at every read.
    sysfs.addBattery("BAT0", 80, 70);
    EXPECT_EQ(smc.readValue("BCLM"), std::nullopt);
    uevent();
    EXPECT_EQ(smc.readValue("BCLM"), 80.0);
    EXPECT_EQ(smc.readValue("F0Ac"), 2900.0);
}

}  // namespace
}  // namespace quillmar::wiring
