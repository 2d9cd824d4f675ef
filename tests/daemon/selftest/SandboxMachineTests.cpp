/*
 * Checks that the self-test's replacements for the machine keep it away from the real one. The
 * sensors report only what a case has put in, the SMC client gets no values and no successful
 * writes, and questions about users, processes, model and power come back empty. The last test
 * runs a charge limiter inside a whole graph, then searches the temporary root to see that what
 * was written lies in the graph's own folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "daemon/hardware/NativeSMC.h"
#include "daemon/selftest/SandboxMachine.h"
#include "daemon/selftest/SelfTestGraph.h"
#include "daemon/selftest/VirtualSMCSandbox.h"
#include "daemon/store/LogDatabase.h"
#include "platform/core/ConsoleLog.h"
#include "tests/support/TempDir.h"

namespace quillmar::selftest {
namespace {

// Without a battery set by a case the sandbox reports none and a full level; its sleep flag
// cannot be changed or read until a case puts a writer and a reader in.
TEST(SandboxSensors, ReportWhatACaseSetsAndNothingElse) {
    SandboxSensors sensors;
    sensors.refreshAll();
    EXPECT_EQ(sensors.getBatteryPercentage(), 100);
    EXPECT_FALSE(sensors.hasBattery());
    EXPECT_TRUE(sensors.readAllTemperatures().empty());
    EXPECT_EQ(sensors.readFanRPM(0), 0);
    EXPECT_FALSE(sensors.setSystemSleepDisabled(true));
    EXPECT_EQ(sensors.readSystemSleepDisabled(), std::nullopt);

    const platform::Clock::Duration at{std::chrono::seconds(5000)};  // an uptime
    // The level is capped, so 140 reads as 100. That is also the level without a battery, so only
    // hasBattery tells the two apart.
    sensors.setBatteryState(140, 36.0);
    EXPECT_TRUE(sensors.hasBattery());
    EXPECT_EQ(sensors.getBatteryPercentage(), 100);
    sensors.setBatteryState(50, 30.0);
    EXPECT_EQ(sensors.getBatteryPercentage(), 50);
    EXPECT_EQ(sensors.readAllTemperatures().size(), 2u);
    // Whether a CPU reading counts as verified depends on its age: taken at second 5000, it does
    // at 5005 and no longer at 5011. The caller passes the time in, so no clock has to move.
    sensors.setCPUReading(55.0, "TPMP", at);
    const auto snapshot = sensors.readCPUSensorSnapshot(at + std::chrono::seconds(5));
    EXPECT_TRUE(snapshot.isVerified);
    EXPECT_EQ(snapshot.temperature, 55.0);
    EXPECT_FALSE(sensors.readCPUSensorSnapshot(at + std::chrono::seconds(11)).isVerified);

    // Writer and reader share this flag, so the value read back is the one the writer received.
    bool written = false;
    sensors.setSleepWriter([&](bool disabled) {
        written = disabled;
        return true;
    });
    sensors.setSleepReader([&]() -> std::optional<bool> { return written; });
    EXPECT_TRUE(sensors.setSystemSleepDisabled(true));
    EXPECT_EQ(sensors.readSystemSleepDisabled(), true);

    sensors.resetBatteryState();
    EXPECT_FALSE(sensors.hasBattery());
    EXPECT_TRUE(sensors.readAllTemperatures().empty());
    // The reset clears the CPU reading as well. Asking for the very time it was taken rules out
    // age as the cause.
    EXPECT_FALSE(sensors.readCPUSensorSnapshot(at).isVerified);
}

// The daemon's SMC client on the sandbox's SMC: nothing reaches a kernel, and it answers as a
// machine without these keys.
TEST(SandboxMachine, NativeSMCOnItReachesNoKernel) {
    testing::TempDir folder;
    platform::CapturedLog console;
    SandboxMachine sandbox(console.log());
    const auto machine = sandbox.machine();
    store::LogDatabase eventLog(folder / "events.sqlite", nullptr, platform::SystemClock::shared(), console.log());
    hardware::NativeSMC::Options options;
    options.console = &console.log();
    // Pauses the client makes through this hook take no time in the test.
    options.sleep = [](std::chrono::microseconds) {};
    hardware::NativeSMC client(machine.smcService, eventLog, options);

    EXPECT_EQ(client.getValue("FNum"), std::nullopt);
    EXPECT_EQ(client.readFanCount(), std::nullopt);
    EXPECT_EQ(client.readChargingEnabled(), std::nullopt);
    EXPECT_EQ(client.readFanManual(0), std::nullopt);
    EXPECT_EQ(client.readFanRange(0), platform::SMCFanRange{});
    // Nothing reaches the SMC, so no write can have succeeded.
    EXPECT_FALSE(client.setBatteryChargeLimit(80));
    EXPECT_FALSE(client.setChargeIndicator(3));
    // Switching off is tried as well as on: a request for what may already be the machine's state
    // must not be reported as done either.
    EXPECT_FALSE(client.setAdapterDischargeEnabled(false));
    EXPECT_FALSE(client.setAdapterDischargeEnabled(true));
    EXPECT_FALSE(client.setChargingEnabled(false));
    EXPECT_FALSE(client.setFanRPM(0, 3000));
    EXPECT_TRUE(console.contains("NativeSMC: kernel I/O blocked during virtual SMC smoke"));
}

// Nobody sits at the sandbox's console; it starts, finds and signals no process, names no
// model and has no power source.
TEST(SandboxMachine, HasNoConsoleUserProcessModelOrPowerSource) {
    SandboxMachine sandbox;
    EXPECT_EQ(sandbox.consoleUser()->consoleUserName(), std::nullopt);
    EXPECT_EQ(sandbox.consoleUser()->userID("pellwick"), std::nullopt);
    EXPECT_EQ(sandbox.consoleUser()->homeDirectory("pellwick"), std::nullopt);
    platform::ProcessRequest request;
    request.executable = "/bin/true";
    EXPECT_FALSE(sandbox.helperRunner()->run(request).launched);
    const auto machine = sandbox.machine();
    EXPECT_FALSE(machine.toolRunner.run(request).launched);
    // Pid 1 exists on a running Unix system, and signal 0 only asks there whether a process can be
    // signalled, so these refusals come from the sandbox and not from the host.
    EXPECT_FALSE(sandbox.helperProcesses()->exists(1));
    EXPECT_FALSE(sandbox.helperProcesses()->signal(1, 0));
    EXPECT_EQ(sandbox.helperProcesses()->commandLine(1), std::nullopt);
    EXPECT_EQ(machine.sysctl.stringValue("hw.model"), std::nullopt);
    EXPECT_TRUE(machine.powerSources.powerSourceDescriptions().empty());
    EXPECT_EQ(machine.powerSources.batteryRegistryProperties(), std::nullopt);
}

// What the self-test's limiter persists and alerts lands in the graph's folder.
TEST(SelfTestGraph, PersistsAndAlertsOnlyInItsFolder) {
    testing::TempDir root;
    const auto folder = root / "scratch";
    {
        // The graph lives in an inner block so that it is destroyed before the search below, which
        // then also covers files written during its teardown.
        SelfTestGraph graph(platform::HostRoot(root.path()), folder);
        auto& limiter = graph.core().chargeLimiter();
        auto sandbox = std::make_shared<VirtualSMCSandbox>();
        // The virtual SMC goes in before the limit is enabled, so the limiter has it from the
        // start.
        limiter.setSMCForTesting(sandbox);
        graph.sensors().setBatteryState(80, 46.0);
        limiter.enableLimit({.limit = 80});
        limiter.recordHelperFailure("ERR_BATTERY_HELPER_EXIT", "helper failed");
        EXPECT_TRUE(graph.core().eventLog().flushPendingWrites(10.0));
        const auto locations = graph.core().locations();
        std::ifstream defaults(locations.daemonDefaults);
        std::stringstream persisted;
        persisted << defaults.rdbuf();
        EXPECT_NE(persisted.str().find("com.quillmar.chargeLimiter.state.v1"), std::string::npos) << persisted.str();
        EXPECT_NE(persisted.str().find("com.quillmar.chargeLimiter.helperFailureIncident.v1"), std::string::npos);
        const auto alerts = graph.core().alertQueue().list(10);
        // Ends the test on any other count, since front on an empty list is undefined.
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts.front().kind, "battery_helper_failure");
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
        const auto relative = std::filesystem::relative(entry.path(), root.path());
        // The first part of the relative path decides: scratch/a/b passes, Library/a fails. An
        // empty root would pass too, so this check means something only after those above have
        // shown that state was persisted.
        EXPECT_EQ(*relative.begin(), "scratch") << entry.path();
    }
}

}  // namespace
}  // namespace quillmar::selftest
