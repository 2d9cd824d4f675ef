// A temperature below freezing keeps its sign on every path from the simulated firmware
// ("sp78" keys of the older key set) to the readers of the daemon and of the app.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/NativeSMC.h"
#include "Quillmar/ControlCore/SMCHelper.h"
#include "daemon/hardware/NativeSMC.h"
#include "daemon/hardware/SMCHelper.h"
#include "daemon/store/LogDatabase.h"
#include "platform/core/ProcessRunner.h"
#include "platform/simlink/HwsimSMCService.h"
#include "platform/simlink/SystemSysctl.h"
#include "shared/Sensors/SMCToolOutput.h"
#include "tests/platform/hwsim/HwsimTestServer.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using platform::MachineProfile;
using platform::SimulatedMachine;

// The tool prints four decimals; the SMC keeps steps of 1/256 °C.
constexpr double kPrintedPrecision = 0.5e-4;

MachineProfile coldLaptop(double ambientCelsius) {
    auto profile = MachineProfile::laptop();
    profile.keyStyle = platform::SMCKeyStyle::legacy;
    profile.ambientCelsius = ambientCelsius;
    return profile;
}

double asFirmwareKeepsIt(double celsius) {
    return std::round(celsius * 256.0) / 256.0;
}

std::optional<double> listed(const std::vector<shared::SensorReading>& readings, const std::string& key) {
    for (const auto& reading : readings) {
        if (reading.key == key) return reading.value;
    }
    return std::nullopt;
}

// Every reader of one simulated machine.
class Readers {
public:
    explicit Readers(HwsimTestServer& server)
        : socketVariable_("QUILLMAR_HWSIM_SOCKET", server.socket().string()),
          service_(platform::HwsimSMCService::Options{.socket = server.socket()}),
          sysctl_(platform::SystemSysctl::Options{server.socket()}) {
        hardware::NativeSMC::Options options;
        options.console = &log_.log();
        daemonSMC_ = std::make_unique<hardware::NativeSMC>(service_, eventLog_, options);
        appSMC_ = std::make_unique<controlcore::NativeSMC>(service_, appConsole_);

        tools_.setOverride(hardware::SMCHelper::kSmcPath, QUILLMAR_SMC_TOOL);
        hardware::SMCHelper::Options sensorOptions;
        sensorOptions.tools = tools_;
        sensorOptions.console = &log_.log();
        sensorOptions.smcTimeout = std::chrono::seconds(60);
        daemonSensors_ = std::make_unique<hardware::SMCHelper>(runner_, sysctl_, sensorOptions);
        appSensors_ = std::make_unique<controlcore::SMCHelper>(service_);
        daemonSensors_->refreshAll();
        appSensors_->refreshAll();
    }

    // The `smc` stand-in run on its own, its line read as the sensor readers read it.
    std::optional<double> tool(const std::string& key) {
        platform::ProcessRequest request;
        request.executable = QUILLMAR_SMC_TOOL;
        request.arguments = {"-k", key, "-r"};
        const auto result = runner_.run(request);
        const auto values = shared::SMCToolOutput::parse(result.standardOutput);
        const auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }

    hardware::NativeSMC& daemonSMC() { return *daemonSMC_; }
    controlcore::NativeSMC& appSMC() { return *appSMC_; }
    hardware::SMCHelper& daemonSensors() { return *daemonSensors_; }
    controlcore::SMCHelper& appSensors() { return *appSensors_; }

private:
    ScopedEnv socketVariable_;  // the tool finds the simulator through it
    platform::HwsimSMCService service_;
    platform::SystemSysctl sysctl_;
    platform::ToolPaths tools_{platform::HostRoot("/")};
    platform::SystemProcessRunner runner_;
    platform::CapturedLog log_;
    TempDir folder_;
    store::LogDatabase eventLog_{folder_ / "events.sqlite", nullptr, platform::SystemClock::shared(), log_.log()};
    controlcore::AppConsole appConsole_{[](std::string_view) {}};
    std::unique_ptr<hardware::NativeSMC> daemonSMC_;
    std::unique_ptr<controlcore::NativeSMC> appSMC_;
    std::unique_ptr<hardware::SMCHelper> daemonSensors_;
    std::unique_ptr<controlcore::SMCHelper> appSensors_;
};

TEST(SubZeroTemperature, KeepsItsSignFromTheSimulatorToEveryReader) {
    struct Case {
        double ambient;  // sets the CPU sensor "TPMP" a few degrees above it
        double battery;  // the cell sensor "TB0T", pinned
    };
    const Case cases[] = {{-40, -20.5}, {-20, -4.5}, {-15, -0.25}, {24, 31.25}};
    for (const auto& c : cases) {
        SCOPED_TRACE("ambient " + std::to_string(c.ambient) + ", battery " + std::to_string(c.battery));
        HwsimTestServer server(coldLaptop(c.ambient));
        const double cpu = server.withMachine([&](SimulatedMachine& machine) {
            machine.pinBatteryTemperature(c.battery);
            return asFirmwareKeepsIt(machine.thermal().temperature("TPMP"));
        });
        ASSERT_EQ(cpu < 0, c.ambient < 0) << "the table needs a CPU sensor on the same side of zero";
        Readers readers(server);

        for (const auto& [key, expected] : {std::pair<std::string, double>{"TB0T", c.battery}, {"TPMP", cpu}}) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(readers.tool(key));
            EXPECT_NEAR(*readers.tool(key), expected, kPrintedPrecision);
            EXPECT_EQ(readers.daemonSMC().getValue(key), expected);
            EXPECT_EQ(readers.appSMC().getValue(key), expected);
        }
        // The app's CPU figure is taken as the tool printed it.
        EXPECT_NEAR(readers.appSensors().readTemperature(), cpu, kPrintedPrecision);
        // The sensor lists show only readings above 0 °C, never a cold one turned hot.
        for (const auto& readings :
             {readers.daemonSensors().readAllTemperatures(), readers.appSensors().readAllTemperatures()}) {
            const auto battery = listed(readings, "TB0T");
            ASSERT_EQ(battery.has_value(), c.battery > 0);
            if (battery) {
                EXPECT_NEAR(*battery, c.battery, kPrintedPrecision);
            }
        }
    }
}

}  // namespace
}  // namespace quillmar::testing
