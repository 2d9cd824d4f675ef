#include <gtest/gtest.h>

#include "Quillmar/ControlCore/HardwareDetector.h"
#include "Quillmar/ControlCore/NativeSMC.h"
#include "Quillmar/ControlCore/PowerSourceMonitor.h"
#include "Quillmar/ControlCore/SMCHelper.h"
#include "platform/core/ProcessRunner.h"
#include "platform/simlink/HwsimPowerSources.h"
#include "platform/simlink/HwsimSMCService.h"
#include "platform/simlink/SystemSysctl.h"
#include "tests/platform/hwsim/HwsimTestServer.h"

namespace quillmar::testing {
namespace {

using namespace controlcore;

// The app's own readers against the simulated laptop and the stand-in tools.
class SimulatedMacReaders : public ::testing::Test {
protected:
    SimulatedMacReaders() : socketVariable("QUILLMAR_HWSIM_SOCKET", server.socket().string()) {}

    platform::HwsimSMCService::Options smcOptions() const {
        platform::HwsimSMCService::Options options;
        options.socket = server.socket();
        return options;
    }

    HwsimTestServer server;
    ScopedEnv socketVariable;  // the tools the readers start find the simulator through it
    CapturedConsole console;
    platform::SystemProcessRunner runner;
};

TEST_F(SimulatedMacReaders, NativeSMCReadsFanKeys) {
    platform::HwsimSMCService service(smcOptions());
    NativeSMC smc(service, console.console());
    EXPECT_TRUE(console.contains("NativeSMC: Successfully connected to AppleSMC."));
    EXPECT_EQ(smc.getValue("FNum"), 2);
    EXPECT_GT(smc.getMaxFanRPM(0), 5000);
    EXPECT_EQ(smc.getMaxFanRPM(2), 0);
}

TEST_F(SimulatedMacReaders, SensorCacheAndPowerSourceReader) {
    platform::HwsimSMCService service(smcOptions());
    SMCHelper helper(service);
    helper.refreshAll();
    const auto readings = helper.readAllTemperatures();
    ASSERT_FALSE(readings.empty());
    EXPECT_GT(helper.readTemperature(), 0);
    bool battery = false;
    for (const auto& reading : readings) battery = battery || reading.category == "Battery";
    EXPECT_TRUE(battery);

    platform::HwsimPowerSources sources(server.socket());
    PowerSourceMonitor monitor(sources, helper, runner);
    const auto info = monitor.read();
    ASSERT_TRUE(info.batteryPercent);
    EXPECT_GE(*info.batteryPercent, 0);
    EXPECT_TRUE(info.temperature);
    EXPECT_EQ(monitor.currentBatteryPercent().has_value(), true);
    EXPECT_TRUE(monitor.externalPowerConnected().has_value());
}

TEST_F(SimulatedMacReaders, DetectorSeesAnAppleSiliconLaptop) {
    platform::HwsimSMCService service(smcOptions());
    NativeSMC smc(service, console.console());
    platform::SystemSysctl::Options sysctlOptions;
    sysctlOptions.hwsimSocket = server.socket();
    platform::SystemSysctl sysctl(sysctlOptions);
    platform::ToolPaths tools(platform::HostRoot("/"));
    tools.setOverride("/usr/bin/pmset", QUILLMAR_PMSET_TOOL);
    platform::SystemProcessRunner pmsetRunner(tools);

    const auto profile =
        HardwareDetector::detect({[&](const std::string& key) { return smc.getValue(key); }, sysctl, pmsetRunner});
    EXPECT_EQ(profile.modelIdentifier, "Mac14,9");
    EXPECT_EQ(profile.fanCount, 2);
    EXPECT_TRUE(profile.hasBattery);
    EXPECT_TRUE(profile.supportsClamshell);
    EXPECT_TRUE(profile.supportsBatterySMCControl);
    EXPECT_FALSE(profile.desktopClass);
}

}  // namespace
}  // namespace quillmar::testing
