// The app's own readers on a machine whose hardware is the kernel's: a fake sysfs tree below
// a private host root and no simulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "Quillmar/Shell/AppMachine.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::shell {
namespace {

TEST(AppMachine, ReadsTheKernelsMachineWhereTheHostRootHasOne) {
    quillmar::testing::TempDir root;
    quillmar::testing::FakeSysfs sysfs{root / "sys"};
    sysfs.addApplesmc(2);
    sysfs.addBattery("BAT0", 80, 70);
    AppMachine machine(platform::HostRoot(root.path()));

    ASSERT_TRUE(machine.hardware.kernelSMC());
    machine.smcHelper.refreshAll();
    EXPECT_EQ(machine.smcHelper.readTemperature(), 52.0) << "the sensor pass finds the processor";
    EXPECT_EQ(machine.smcHelper.readFanRPM(1), 1800);
    EXPECT_EQ(machine.nativeSMC.getMaxFanRPM(0), 6000);
    const auto sources = machine.powerSources.powerSourceDescriptions();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].value("Current Capacity", 0), 64);
    EXPECT_EQ(sysfs.value(quillmar::testing::FakeSysfs::kApplesmc, "fan1_manual"), "0");
    EXPECT_FALSE(std::filesystem::exists(root / "Library/Application Support/Quillmar/sysfs-vanilla.json"))
        << "a reader keeps no record";
}

// Every read the app makes at rest (the sensor pass, the sleep runtime's battery look, the
// dashboard's first values) finds its figures in this process on the kernel's machine: a tool
// would only read the same attributes again, at every pass. A desktop without a battery is
// where `pmset` used to stand in, once a second.
TEST(AppMachine, OnTheKernelsMachineNoReadStartsAProcess) {
    struct Case {
        const char* name;
        bool laptop;
    };
    for (const auto& c : {Case{"a Mac running Linux", true}, Case{"a desktop board", false}}) {
        SCOPED_TRACE(c.name);
        quillmar::testing::TempDir root;
        quillmar::testing::FakeSysfs sysfs{root / "sys"};
        if (c.laptop) {
            sysfs.addApplesmc(2);
            sysfs.addBattery("BAT0", 80, 70);
        } else {
            sysfs.addPwmFan("hwmon3", 5200);
        }
        auto recording = std::make_unique<quillmar::testing::RecordingProcessRunner>();
        auto& runner = *recording;
        AppMachine machine(platform::HostRoot(root.path()), std::move(recording));
        ASSERT_TRUE(machine.hardware.kernelSMC());

        for (int pass = 0; pass < 3; ++pass) {
            machine.smcHelper.refreshAll();
            // What the sleep runtime reads every second: the description, else `pmset`.
            const auto percent =
                controlcore::PowerSourceMonitor::currentBatteryPercentOf(machine.powerMonitor.readDescription());
            const auto fallback =
                controlcore::PowerSourceMonitor::pmsetBatteryPercentOf(machine.powerMonitor.readPmsetOutput());
            EXPECT_EQ(percent.has_value(), c.laptop);
            EXPECT_FALSE(fallback);
        }
        EXPECT_EQ(machine.smcHelper.readTemperature(), c.laptop ? 52.0 : 47.0);
        EXPECT_EQ(machine.smcHelper.readFanRPM(c.laptop ? 1 : 0), c.laptop ? 1800 : 2300);
        const auto power = machine.powerMonitor.read();
        EXPECT_EQ(power.batteryPercent.has_value(), c.laptop);
        EXPECT_EQ(machine.powerMonitor.readChargeSnapshot().batteryPercent.has_value(), c.laptop);
        const auto profile = machine.detectHardwareProfile();
        EXPECT_EQ(profile.hasBattery, c.laptop);
        EXPECT_GT(profile.fanCount, 0);

        for (const auto& request : runner.requests()) ADD_FAILURE() << "started " << request.executable;
    }
}

}  // namespace
}  // namespace quillmar::shell
