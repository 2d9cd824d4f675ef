/*
 * Runs the app's sensor, power and hardware readers against a simulated laptop instead of real
 * hardware. Each test gets a fresh simulator server and opens its SMC service on that server's
 * socket, then hands the service to the reader under test. Tools started as separate processes
 * reach the same simulator through an environment variable, so both routes describe one machine.
 * The expectations are mostly presence and ranges; the sensor-pass test compares exact values and
 * the detector test checks a fixed profile.
 */
#include <gtest/gtest.h>

#include <map>

#include "Quillmar/ControlCore/HardwareDetector.h"
#include "Quillmar/ControlCore/NativeSMC.h"
#include "Quillmar/ControlCore/PowerSourceMonitor.h"
#include "Quillmar/ControlCore/SMCHelper.h"
#include "platform/core/ProcessRunner.h"
#include "platform/simlink/HwsimPowerSources.h"
#include "platform/simlink/HwsimSMCService.h"
#include "platform/simlink/SystemSysctl.h"
#include "platform/smc/SMCKeyClient.h"
#include "shared/Sensors/SensorSample.h"
#include "tests/platform/hwsim/HwsimTestServer.h"

namespace quillmar::testing {
namespace {

using namespace controlcore;

// The app's own readers against the simulated laptop and the stand-in tools.
class SimulatedMacReaders : public ::testing::Test {
protected:
    // The initialiser reads server.socket(), so server has to be declared before socketVariable:
    // members are constructed in declaration order, whatever this list says.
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
    // The laptop has two fans, so indices 0 and 1 are valid. Index 2 is one past the end and has
    // to give 0 instead of an error or another fan's limit.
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
    // The monitor gets the fixture's runner by pointer, and the runner is a fixture member, so it
    // outlives the monitor.
    PowerSourceMonitor monitor(sources, helper, &runner);
    const auto info = monitor.read();
    ASSERT_TRUE(info.batteryPercent);
    EXPECT_GE(*info.batteryPercent, 0);
    EXPECT_TRUE(info.temperature);
    EXPECT_EQ(monitor.currentBatteryPercent().has_value(), true);
    EXPECT_TRUE(monitor.externalPowerConnected().has_value());
}

// The pass reads its keys in one go; what it keeps is what reading each key alone gives.
TEST_F(SimulatedMacReaders, SensorPassReadsWhatEachKeyReadAloneReads) {
    platform::HwsimSMCService service(smcOptions());
    SMCHelper helper(service);
    helper.refreshAll();
    helper.refreshAll();  // the second pass with the sizes and types known

    // A second connection reads the keys independently of the helper, so the expected values don't
    // come from the pass being checked.
    auto opened = service.open();
    ASSERT_TRUE(opened.connection);
    platform::SMCKeyClient alone(*opened.connection);
    std::map<std::string, double> values;
    int present = 0;
    for (const auto& key : SMCHelper::refreshKeys()) {
        const auto value = alone.read(key);
        // A key counts as present when its read succeeds, even if its value is then left out of
        // the map as non-numeric or implausible. The count therefore checks the key list and not
        // the readings.
        present += value.ok() ? 1 : 0;
        if (const auto number = value.number(); number && shared::SensorSample::isPlausibleValue(*number))
            values[key] = *number;
    }
    EXPECT_EQ(present, 20) << "every key of the pass is one the simulated laptop has";
    const shared::SensorSample expected(values);
    const auto readings = helper.readAllTemperatures();
    // The sizes must match before the loop, because one index walks both lists; the comparison
    // covers order as well as content.
    ASSERT_EQ(readings.size(), expected.readings().size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_EQ(readings[i].key, expected.readings()[i].key);
        EXPECT_EQ(readings[i].value, expected.readings()[i].value) << readings[i].key;
    }
    EXPECT_EQ(helper.readFanRPM(0), expected.fan0RPM());
    EXPECT_EQ(helper.readFanRPM(1), expected.fan1RPM());
    EXPECT_EQ(helper.readPowerInfo().systemPowerWatts, expected.powerInfo().systemPowerWatts);
    EXPECT_EQ(helper.readPowerInfo().adapterCurrent, expected.powerInfo().adapterCurrent);
}

TEST_F(SimulatedMacReaders, DetectorSeesAnAppleSiliconLaptop) {
    platform::HwsimSMCService service(smcOptions());
    NativeSMC smc(service, console.console());
    platform::SystemSysctl::Options sysctlOptions;
    sysctlOptions.hwsimSocket = server.socket();
    platform::SystemSysctl sysctl(sysctlOptions);
    platform::ToolPaths tools(platform::HostRoot("/"));
    // The detector asks for pmset by its system path. The override makes the runner start the test
    // tool in its place, and that tool finds the simulator through the fixture's environment
    // variable.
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
