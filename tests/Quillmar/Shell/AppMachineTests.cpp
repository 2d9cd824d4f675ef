// The app's own readers on a machine whose hardware is the kernel's: a fake sysfs tree below
// a private host root and no simulator.
#include <gtest/gtest.h>

#include <filesystem>

#include "Quillmar/Shell/AppMachine.h"
#include "tests/support/FakeSysfs.h"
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

}  // namespace
}  // namespace quillmar::shell
