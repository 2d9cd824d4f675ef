// The daemon's composed service, in process, on a machine of fakes: what only the composition
// connects, checked through the real socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/hardware/ProcessSignaling.h"
#include "daemon/node/DaemonGraph.h"
#include "daemon/selftest/SandboxSensors.h"
#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstaller.h"
#include "platform/core/ManualQueue.h"
#include "platform/security/UniqueFd.h"
#include "tests/support/FakeConsoleUser.h"
#include "tests/support/FakeSMC.h"
#include "tests/support/FakeSystemInfo.h"
#include "tests/support/InMemorySecretStore.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/SocketReply.h"
#include "tests/support/TempDir.h"

namespace quillmar::node {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The daemon's graph over fakes: a two-fan SMC, sensors with a fresh CPU sample, no power
// source, a quiet process table, and every file in a private host root.
class DaemonGraphTest : public ::testing::Test {
protected:
    DaemonGraphTest() {
        smc.setKey("FNum", "ui8 ", {2});
        sensors.setCPUReading(50.0, "TC0P", clock.uptime());
        DaemonLocations locations;
        locations.core = wiring::CoreLocations::inFolder(root / "files");
        locations.cloudAlertSettings = root / "files" / "cloud_alert_settings.json";
        locations.diskEjectPreference = root / "files" / "diskarbitrationd.plist";
        locations.exportsFolder = root / "files" / "Exports";
        locations.socket = root / "tmp" / "quillmar_daemon.sock";
        std::filesystem::create_directories(locations.socket.parent_path());
        graph = std::make_unique<DaemonGraph>(
            DaemonGraph::Options{.hostRoot = platform::HostRoot(root.path()),
                                 .locations = locations,
                                 .machine = {.smcService = smcService,
                                             .sensors = sensors,
                                             .sleep = sensors,
                                             .sysctl = sysctl,
                                             .powerSources = power,
                                             .hostStatistics = host,
                                             .processTable = processes,
                                             .toolRunner = tools},
                                 .helperRunner = std::make_shared<testing::RecordingProcessRunner>(),
                                 .consoleUser = std::make_shared<testing::FakeConsoleUser>(),
                                 .helperProcesses = std::make_shared<hardware::NoProcessSignaling>(),
                                 .secrets = secrets,
                                 .installer = installer,
                                 .clock = clock});
        EXPECT_TRUE(graph->server().start());
    }
    ~DaemonGraphTest() override { graph->server().stop(); }

    // One request on its own connection, as a client of the socket sends it.
    std::string send(const std::string& request) {
        platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, graph->server().socketPath().c_str(), sizeof address.sun_path - 1);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "<no connection>";
        return testing::sendAndReadReply(fd.get(), request);
    }

    // `count` requests within one measuring window, then one more after it closed: the socket
    // now measures `count` requests per second.
    void burst(int count) {
        for (int i = 0; i < count; ++i) ASSERT_NE(send(R"({"cmd":"get_status"})").find("status"), std::string::npos);
        clock.advance(1s);
        ASSERT_NE(send(R"({"cmd":"get_status"})").find("status"), std::string::npos);
    }

    void tick() {
        auto& engine = graph->core().engine();
        engine.runtimeControlQueue().sync([&] { engine.tick(); });
    }

    std::vector<json> evidence(const std::string& prefix) {
        const auto reply =
            json::parse(send(json{{"cmd", "get_evidence_events"}, {"limit", 200}, {"policy_prefix", prefix}}.dump()));
        return reply.value("events", std::vector<json>{});
    }

    testing::TempDir root;
    testing::ScopedEnv hostRoot{"QUILLMAR_ROOT", root.path().string()};
    platform::ManualClock clock;
    testing::FakeSMC smc;
    testing::FakeSMCService smcService{smc};
    selftest::SandboxSensors sensors;
    testing::FakeSysctl sysctl;
    testing::FakePowerSources power;
    testing::FakeHostStatistics host;
    testing::FakeProcessTable processes;
    testing::RecordingProcessRunner tools;
    testing::InMemorySecretStore secrets;
    update::UpdateInstaller installer{update::UpdateEnvironment::production(platform::HostRoot(root.path()))};
    std::unique_ptr<DaemonGraph> graph;
};

// The socket's request rate reaches the interlocks: a burst above ten requests a second
// engages the overload interlock on the next tick, and above 25 with a second runaway (a hot
// battery) the SCRAM, which returns the hardware to the system's defaults.
// The eject warning's preference file is the simulated Mac's; a Linux machine's root has none.
TEST(DaemonLocations, TheEjectWarningFileLiesOnlyUnderAPrivateHostRoot) {
    testing::TempDir root;
    EXPECT_EQ(DaemonLocations::forHost(platform::HostRoot(root.path())).diskEjectPreference,
              root.path() / "Library/Preferences/SystemConfiguration/com.apple.DiskArbitration.diskarbitrationd.plist");
    EXPECT_TRUE(DaemonLocations::forHost(platform::HostRoot("/")).diskEjectPreference.empty());
}

TEST_F(DaemonGraphTest, ARequestBurstEngagesTheRateInterlocks) {
    tick();
    EXPECT_TRUE(evidence("interlock.").empty());

    burst(12);
    tick();
    const auto overload = evidence("interlock.IL-04");
    ASSERT_EQ(overload.size(), 1u) << evidence("interlock.").size();
    EXPECT_EQ(overload[0].value("action", ""), "rejectRequest");
    EXPECT_EQ(overload[0].value("result_state", ""), "engaged");

    sensors.setBatteryState(80, 55.0);
    sensors.setCPUReading(50.0, "TC0P", clock.uptime());
    burst(30);
    tick();
    const auto scram = evidence("interlock.IL-09");
    ASSERT_EQ(scram.size(), 1u);
    EXPECT_EQ(scram[0].value("action", ""), "scram");
    bool restored = false;
    for (const auto& event : evidence("runtime.reset_to_vanilla")) {
        restored = restored || event.value("trigger", "") == "interlock IL-09";
    }
    EXPECT_TRUE(restored) << "the SCRAM returns the hardware to the system's defaults";
}

}  // namespace
}  // namespace quillmar::node
