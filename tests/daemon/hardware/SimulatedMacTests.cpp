// The hardware layer against a running simulated Mac, with the stand-in tools installed at
// their Mac paths below a private host root.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "daemon/hardware/BackendHardwareProfile.h"
#include "daemon/hardware/NativeSMC.h"
#include "daemon/hardware/PowerSourceMonitor.h"
#include "daemon/hardware/SMCHelper.h"
#include "daemon/store/LogDatabase.h"
#include "platform/core/ProcessRunner.h"
#include "platform/simlink/HwsimPowerSources.h"
#include "platform/simlink/HwsimSMCService.h"
#include "platform/simlink/SystemSysctl.h"
#include "tests/platform/hwsim/HwsimTestServer.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using platform::MachineProfile;
using platform::SimulatedMachine;

// Runs tools for real, but never longer than the cap a test sets.
class CappedProcessRunner final : public platform::ProcessRunner {
public:
    // The paths are taken by value, so the fixture keeps its own copy for the sensor reader's
    // options after this one is moved into the real runner.
    explicit CappedProcessRunner(platform::ToolPaths tools) : runner_(std::move(tools)) {}
    // Works on a copy, because the request is const, and lowers only its two durations. With the
    // cap at 300 ms a request for 60 s gets 300 ms, while one for 100 ms keeps its 100 ms.
    platform::ProcessResult run(const platform::ProcessRequest& request) override {
        auto capped = request;
        capped.timeout = std::min(request.timeout, cap);
        // The grace is a second wait besides the timeout, so it needs the same limit or it could
        // hold the test up by itself.
        capped.terminationGrace = std::min(request.terminationGrace, cap);
        return runner_.run(capped);
    }
    // Read anew at each run, so a test can lower it after the sensor reader was built on this
    // runner. The default equals the 60 s timeouts set in sensors() and leaves them as they are.
    std::chrono::milliseconds cap{60'000};

private:
    platform::SystemProcessRunner runner_;
};

// Everything the hardware layer runs on, pointed at one simulated machine. Waits advance a
// manual clock instead of sleeping.
class SimulatedMac {
public:
    // The server has to be the first member built, because the socket variable and several later
    // members take its socket path. The tools are linked in the body, once the root folder exists.
    explicit SimulatedMac(MachineProfile profile = MachineProfile::laptop())
        : server(std::move(profile)), socketVariable("QUILLMAR_HWSIM_SOCKET", server.socket().string()) {
        install(QUILLMAR_SMC_TOOL, "/usr/local/quillmar/smc");
        install(QUILLMAR_PMSET_TOOL, "/usr/bin/pmset");
        install(QUILLMAR_SYSTEM_PROFILER_TOOL, "/usr/sbin/system_profiler");
    }

    // Puts a tool at its Mac path below the root (replacing one that is there).
    void install(const std::filesystem::path& tool, const std::string& macPath) {
        // Dropping the leading slash matters: joining a path with an absolute one discards the
        // left side, and the link would land in the real /usr. "/usr/bin/pmset" becomes
        // "usr/bin/pmset" below the root. The path must therefore be absolute and not empty.
        const auto target = root.path() / macPath.substr(1);
        std::filesystem::create_directories(target.parent_path());
        // create_symlink fails on a name that is taken. Removing the target takes away just the
        // link, not the tool it points to, and does nothing if there is none.
        std::filesystem::remove(target);
        std::filesystem::create_symlink(tool, target);
    }
    // A tool that never answers.
    void installHangingTool(const std::string& macPath) {
        // The counter gives each script a file of its own ("hanging1", "hanging2"). With exec the
        // sleep takes the shell's place, so stopping the process leaves no child behind that still
        // holds the output open.
        const auto script = root.write("hanging" + std::to_string(++hanging_), "#!/bin/sh\nexec sleep 60\n");
        // Without the execute bit the tool would fail to start instead of hanging.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        install(script, macPath);
    }

    // Built at the first call and kept, so a test that calls it again talks to the same object
    // with the same connection. The service comes first because NativeSMC is handed a reference to
    // it.
    hardware::NativeSMC& smc() {
        if (!smc_) {
            platform::HwsimSMCService::Options serviceOptions;
            serviceOptions.socket = server.socket();
            serviceOptions.clock = &clock;
            service_ = std::make_unique<platform::HwsimSMCService>(serviceOptions);
            hardware::NativeSMC::Options options;
            options.clock = &clock;
            // A wait costs no real time, yet deadlines measured on this clock still pass. The
            // lambda holds this fixture's address, so the fixture must not move.
            options.sleep = [this](std::chrono::microseconds duration) { clock.advance(duration); };
            options.console = &console.log();
            smc_ = std::make_unique<hardware::NativeSMC>(*service_, eventLog(), options);
        }
        return *smc_;
    }

    // Also built once, but on another path than smc(): its values come from tools started by the
    // runner, not from the SMC service.
    hardware::SMCHelper& sensors() {
        if (!sensors_) {
            hardware::SMCHelper::Options options;
            options.tools = tools;
            options.clock = &clock;
            options.console = &console.log();
            // Twenty tool runs take a while under sanitizers on a busy machine; the hang test
            // lowers the cap of the runner instead.
            options.smcTimeout = 60s;
            options.pmsetTimeout = 60s;
            sensors_ = std::make_unique<hardware::SMCHelper>(runner, sysctl, options);
        }
        return *sensors_;
    }

    // Each call makes a new profile over the same readers, so a CPU sample set through sensors()
    // beforehand is the one it sees. Readers not asked for yet are built here.
    hardware::BackendHardwareProfile profile() {
        return hardware::BackendHardwareProfile({smc(), sensors(), sysctl, runner, clock});
    }

    // Shared by smc() and the tests, so events written by the one can be fetched by the other. It
    // runs on the system clock and has its own console, which keeps its messages out of the text
    // that tests search.
    store::LogDatabase& eventLog() {
        if (!eventLog_) {
            eventLog_ = std::make_unique<store::LogDatabase>(root.path() / "events.sqlite", nullptr,
                                                             platform::SystemClock::shared(), logConsole.log());
        }
        return *eventLog_;
    }

    // The plain auto return type drops references, so a callback hands back a copy and not a view
    // into the machine.
    template <class F>
    auto withMachine(F&& fn) {
        return server.withMachine(std::forward<F>(fn));
    }

    HwsimTestServer server;
    ScopedEnv socketVariable;  // the tools find the simulator through it
    TempDir root;
    // Has to stand after root and before runner, since it is built from the one and copied into
    // the other.
    platform::ToolPaths tools{platform::HostRoot(root.path())};
    CappedProcessRunner runner{tools};
    platform::SystemSysctl sysctl{platform::SystemSysctl::Options{server.socket()}};
    platform::HwsimPowerSources powerSources{server.socket()};
    platform::ManualClock clock;
    platform::CapturedLog console;
    platform::CapturedLog logConsole;

private:
    int hanging_ = 0;
    // Members are destroyed from the last to the first, so smc_ goes before the service and the
    // event log that were passed to it by reference.
    std::unique_ptr<store::LogDatabase> eventLog_;
    std::unique_ptr<platform::HwsimSMCService> service_;
    std::unique_ptr<hardware::NativeSMC> smc_;
    std::unique_ptr<hardware::SMCHelper> sensors_;
};

// Changes its own copy, so the caller's profile keeps its key style.
MachineProfile legacy(MachineProfile profile) {
    profile.keyStyle = platform::SMCKeyStyle::legacy;
    return profile;
}

TEST(SimulatedMacHardware, FansSwitchModesAndTakeTargetsWithReadback) {
    MachineProfile locked = MachineProfile::laptop();
    locked.fanTestUnlockRequired = true;
    // The same steps must hold for both key styles and for a machine that wants its fans unlocked
    // first. Each gets a new machine, so no fan mode carries over.
    for (const auto& profile : {MachineProfile::laptop(), legacy(MachineProfile::laptop()), locked}) {
        SimulatedMac mac(profile);
        auto& smc = mac.smc();
        ASSERT_EQ(smc.readFanCount(), 2);
        // The read gives an optional, and an empty one does not equal false. A failed read
        // therefore cannot pass for automatic mode.
        EXPECT_EQ(smc.readFanManual(1), false);

        ASSERT_TRUE(smc.setFanMode(1, true));
        EXPECT_EQ(smc.readFanManual(1), true);
        ASSERT_TRUE(smc.setFanRPM(1, 3000));
        EXPECT_EQ(smc.readFanTargetRPM(1), 3000);
        // Asks the simulated machine directly, so a setter that merely remembered its own value
        // for the readback would be caught.
        EXPECT_TRUE(mac.withMachine([](SimulatedMachine& m) { return m.fan(1).isManual(); }));
        EXPECT_EQ(mac.withMachine([](SimulatedMachine& m) { return m.fan(1).targetKeyValue(); }), 3000);
        // Too high a target is not refused: 9000 counts as a success and reads back as 5779.
        EXPECT_TRUE(smc.setFanRPM(1, 9000));
        EXPECT_EQ(smc.readFanTargetRPM(1), 5779);

        ASSERT_TRUE(smc.setFanMode(1, false));
        EXPECT_EQ(smc.readFanManual(1), false);
        EXPECT_FALSE(mac.withMachine([](SimulatedMachine& m) { return m.fan(1).isManual(); }));
    }
}

TEST(SimulatedMacHardware, BatteryKeysRoundTrip) {
    for (const auto& profile : {MachineProfile::laptop(), legacy(MachineProfile::laptop())}) {
        SimulatedMac mac(profile);
        auto& smc = mac.smc();
        // The senses are opposite: charging disabled here is charging inhibited in the machine.
        ASSERT_TRUE(smc.setChargingEnabled(false));
        EXPECT_EQ(smc.readChargingEnabled(), false);
        EXPECT_TRUE(mac.withMachine([](SimulatedMachine& m) { return m.chargingInhibited(); }));
        ASSERT_TRUE(smc.setAdapterDischargeEnabled(true));
        EXPECT_EQ(smc.readAdapterDischargeEnabled(), true);
        EXPECT_TRUE(mac.withMachine([](SimulatedMachine& m) { return m.adapterDischargeEnabled(); }));
        ASSERT_TRUE(smc.setBatteryChargeLimit(80));
        EXPECT_EQ(mac.withMachine([](SimulatedMachine& m) { return m.chargeLimit(); }), 80);
        ASSERT_TRUE(smc.setChargeIndicator(3));
        EXPECT_EQ(mac.withMachine([](SimulatedMachine& m) { return m.chargeIndicatorCode(); }), 3);

        // Undoing both settings on the same machine shows that the off and on values differ; a
        // setter without effect would leave the states from above.
        ASSERT_TRUE(smc.setChargingEnabled(true));
        ASSERT_TRUE(smc.setAdapterDischargeEnabled(false));
        EXPECT_EQ(smc.readChargingEnabled(), true);
        EXPECT_EQ(smc.readAdapterDischargeEnabled(), false);
    }
}

TEST(SimulatedMacHardware, DesktopHasNoBatteryKeysAndFanlessNoFans) {
    SimulatedMac desktop(MachineProfile::desktop());
    EXPECT_EQ(desktop.smc().readFanCount(), 1);
    // A machine without the key answers with no value, which is not the same as charging being
    // off.
    EXPECT_EQ(desktop.smc().readChargingEnabled(), std::nullopt);
    EXPECT_FALSE(desktop.smc().setChargingEnabled(false));
    // Here the limit, the indicator and switching discharge off report success even without a
    // battery, so their true is no sign that one exists.
    EXPECT_TRUE(desktop.smc().setBatteryChargeLimit(80));
    EXPECT_TRUE(desktop.smc().setChargeIndicator(4));
    EXPECT_TRUE(desktop.smc().setAdapterDischargeEnabled(false));

    SimulatedMac fanless(MachineProfile::fanless());
    EXPECT_EQ(fanless.smc().readFanCount(), 0);
    EXPECT_FALSE(fanless.smc().setFanMode(0, true));
    EXPECT_FALSE(fanless.smc().setFanMode(0, false));
    // Entries can still be waiting to be written, so they are flushed before the fetch.
    ASSERT_TRUE(fanless.eventLog().flushPendingWrites(10));
    const auto events = fanless.eventLog().fetchEvidenceEvents(10, std::string("fan.restore_auto"));
    // Two refused calls leave a single event of this kind, and its trigger names the step that
    // could not be done.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().trigger, "resolve_mode_key");
}

TEST(SimulatedMacHardware, SensorsAndPowerSourceComeFromTheTools) {
    SimulatedMac mac;
    // The load is applied and the simulation stepped before the first refresh, so the tools read
    // the heated machine.
    mac.withMachine([](SimulatedMachine& m) {
        m.setCPULoad(0.8);
        m.step(60);
    });
    auto& sensors = mac.sensors();
    sensors.refreshAll();
    const auto readings = sensors.readAllTemperatures();
    EXPECT_GE(readings.size(), 10u);
    // The manual clock has not moved since the refresh, so the sample has no age and can count as
    // verified.
    const auto snapshot = sensors.readCPUSensorSnapshot(mac.clock.uptime());
    ASSERT_TRUE(snapshot.isVerified) << mac.console.lines().size();
    EXPECT_EQ(snapshot.sourceKey, "TPMP");
    const double simulated = mac.withMachine([](SimulatedMachine& m) { return m.thermal().temperature("TPMP"); });
    EXPECT_NEAR(*snapshot.temperature, simulated, 0.01);
    EXPECT_GT(sensors.readFanRPM(0), 0);
    EXPECT_TRUE(sensors.readPowerInfo().systemPowerWatts.has_value());

    EXPECT_TRUE(sensors.hasBattery());
    const int percent = mac.withMachine([](SimulatedMachine& m) { return m.battery()->displayPercent(); });
    EXPECT_EQ(sensors.getBatteryPercentage(), percent);
    EXPECT_TRUE(sensors.setSystemSleepDisabled(true));
    EXPECT_TRUE(mac.withMachine([](SimulatedMachine& m) { return m.sleepDisabled(); }));
    EXPECT_EQ(sensors.readSystemSleepDisabled(), true);

    // The monitor combines the power source with the sensor reader; its percentage must agree with
    // the one read through the tool.
    hardware::PowerSourceMonitor monitor(mac.powerSources, sensors);
    const auto reply = monitor.read().toDictionary();
    EXPECT_EQ(reply["battery_present"], true);
    EXPECT_EQ(reply["battery_percent"], percent);
    EXPECT_EQ(reply["external_power_connected"], true);
    EXPECT_EQ(reply["adapter_watts"], 96);
    EXPECT_FALSE(reply["temperature"].is_null());
}

TEST(SimulatedMacHardware, HardwareProfileDescribesEachVariant) {
    struct Case {
        MachineProfile profile;
        const char* model;
        const char* name;
        int fans;
        bool battery;
        bool safeFans;
        const char* family;
    };
    const Case cases[] = {
        {MachineProfile::laptop(), "Mac14,9", "MacBook Pro", 2, true, true, "unsupported"},
        {MachineProfile::desktop(), "Mac14,3", "Mac mini", 1, false, true, "mac_mini"},
        {MachineProfile::fanless(), "Mac14,2", "MacBook Air", 0, true, false, "unsupported"},
    };
    for (const auto& c : cases) {
        SimulatedMac mac(c.profile);
        // The sensor path through the tool has its own test; here only the verdict matters.
        mac.sensors().setCPUSensorForTesting(50, "TPMP", mac.clock.uptime());
        // The sample above carries the present uptime and the clock stands still, so it is fresh
        // when the profile looks at it.
        auto profile = mac.profile();
        const auto reply = profile.response();
        EXPECT_EQ(reply["model_identifier"], c.model);
        EXPECT_EQ(reply["machine_name"], c.name);
        EXPECT_EQ(reply["processor_name"], c.profile.chipName);
        EXPECT_EQ(reply["fan_count"], c.fans);
        EXPECT_EQ(reply["has_battery"], c.battery);
        EXPECT_EQ(reply["cpu_sensor_verified"], true);
        // The CPU sensor is verified in each row, so the false for the machine without fans cannot
        // come from the sensor.
        EXPECT_EQ(reply["supports_smc_fan_control"], c.safeFans) << c.model;
        EXPECT_EQ(reply["supports_battery_smc_control"], c.battery);
        EXPECT_EQ(reply["desktop_class"], !c.battery);
        EXPECT_EQ(reply["desktop_product_family"], c.family);
    }
}

TEST(SimulatedMacFaults, SimulatorStoppedMidRun) {
    SimulatedMac mac;
    auto& smc = mac.smc();
    auto& sensors = mac.sensors();
    // Leaves a trace in the machine that the last line of the test looks for after the restart.
    ASSERT_TRUE(smc.setFanMode(0, true));
    sensors.refreshAll();
    const auto readings = sensors.readAllTemperatures();
    ASSERT_FALSE(readings.empty());

    mac.server.stop();
    EXPECT_FALSE(smc.setFanRPM(0, 2500));
    EXPECT_EQ(smc.readFanCount(), std::nullopt);
    // One failure is enough here: the charging call is made just when the limit call reported
    // success.
    EXPECT_FALSE(smc.setBatteryChargeLimit(80) && smc.setChargingEnabled(false));
    EXPECT_TRUE(mac.console.contains("NativeSMC: [FNum] read key info transport failed: 0x"));
    sensors.refreshAll();
    // A failed refresh keeps the last good temperatures, whereas the battery percentage below
    // becomes empty.
    EXPECT_EQ(sensors.readAllTemperatures(), readings);
    EXPECT_TRUE(mac.console.contains("SMCHelper: sensor refresh unavailable: smc tool printed no readings"));
    EXPECT_EQ(sensors.getBatteryPercentage(), std::nullopt);
    EXPECT_EQ(hardware::PowerSourceMonitor(mac.powerSources, sensors).read().batteryPresent, false);

    // The same machine comes back; the connection picks it up again.
    mac.server.start();
    // The manual clock moves only when told to, so without this step a pause between connection
    // attempts would never end.
    mac.clock.advance(2s);
    EXPECT_EQ(smc.readFanCount(), 2);
    EXPECT_EQ(smc.readFanManual(0), true);
}

TEST(SimulatedMacFaults, KeyThatFails) {
    SimulatedMac mac;
    mac.withMachine([](SimulatedMachine& m) {
        // The last argument is true just for F1md, and that is the key whose failure is logged as
        // a transport failure. BCLM fails on writes, the other two on reads.
        m.failKey("BCLM", SimulatedMachine::KeyAccess::writes, std::nullopt, false);
        m.failKey("F1md", SimulatedMachine::KeyAccess::reads, std::nullopt, true);
        m.failKey("TB0T", SimulatedMachine::KeyAccess::reads, std::nullopt, false);
    });
    EXPECT_FALSE(mac.smc().setBatteryChargeLimit(80));
    EXPECT_TRUE(mac.console.contains("NativeSMC: [BCLM] write failed: "));
    // Fan 0 still answers, so the fault stays with its own key.
    EXPECT_EQ(mac.smc().readFanManual(0), false);
    EXPECT_EQ(mac.smc().readFanManual(1), std::nullopt);
    // The code is printed as a signed number after the prefix: the 32-bit value E00002BC appears
    // as minus 1FFFFD44.
    EXPECT_TRUE(mac.console.contains("NativeSMC: [F1md] read key info transport failed: 0x-1FFFFD44"));

    mac.sensors().refreshAll();
    bool cell0 = false;
    bool cell1 = false;
    // TB1T is the counter-check: the list must lose the failing cell and keep its neighbour, not
    // be dropped as a whole.
    for (const auto& reading : mac.sensors().readAllTemperatures()) {
        cell0 = cell0 || reading.key == "TB0T";
        cell1 = cell1 || reading.key == "TB1T";
    }
    EXPECT_FALSE(cell0);
    EXPECT_TRUE(cell1);
}

TEST(SimulatedMacFaults, ToolThatHangsIsStoppedAtItsTimeOut) {
    SimulatedMac mac;
    mac.sensors().refreshAll();
    const auto readings = mac.sensors().readAllTemperatures();
    ASSERT_FALSE(readings.empty());
    // Lowered after the good refresh, because the real tools may need longer than 300 ms on a busy
    // machine.
    mac.runner.cap = 300ms;

    // The link is replaced at the same path, so the sensor reader built earlier meets the hanging
    // tool without being told.
    mac.installHangingTool("/usr/local/quillmar/smc");
    mac.installHangingTool("/usr/bin/pmset");
    mac.installHangingTool("/usr/sbin/system_profiler");
    mac.sensors().refreshAll();
    EXPECT_EQ(mac.sensors().readAllTemperatures(), readings);
    EXPECT_TRUE(mac.console.contains("SMCHelper: sensor refresh unavailable: smc tool timed out"));
    EXPECT_EQ(mac.sensors().getBatteryPercentage(), std::nullopt);
    EXPECT_TRUE(mac.console.contains("SMCHelper: battery percentage unavailable: pmset -g batt timed out"));
    EXPECT_FALSE(mac.sensors().setSystemSleepDisabled(true));
    EXPECT_TRUE(mac.console.contains("SMCHelper: pmset disablesleep 1 -> failed (readback=unavailable) (timed out)"));
    // Created after the tools were replaced, so it cannot hold a name from an earlier run. The
    // reply still comes, with a null in place of the name.
    auto profile = mac.profile();
    EXPECT_TRUE(profile.response()["machine_name"].is_null());
}

}  // namespace
}  // namespace quillmar::testing
