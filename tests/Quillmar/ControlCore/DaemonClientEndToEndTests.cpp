// The app's DaemonClient against the real daemon on the simulated Mac, inside a private host
// root: this test program is signed with the development key under the app's identity, so the
// daemon takes it for the app. Programs come from the build folder CTest names.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/AppNotificationCenter.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "platform/core/ManualQueue.h"
#include "platform/security/SocketConnector.h"
#include "platform/simlink/HwsimClient.h"
#include "platform/simlink/HwsimProtocol.h"
#include "tests/Quillmar/ControlCore/AppDaemonConfiguration.h"
#include "tests/Quillmar/ControlCore/SerialLaneDaemonClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program as ChildProcess starts it, given a few seconds to end on its own when the object
// goes before its group is killed.
class Program {
public:
    Program(const fs::path& program, const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment, const fs::path& output)
        : child_(program, arguments, environment, output) {}
    // Asks the whole process group to end, since a negative pid addresses the group, and waits up
    // to six seconds for the child. SIGKILL then goes to the group even if the child has already
    // ended, so that helpers it started do not outlive the test.
    ~Program() {
        const pid_t group = child_.pid();
        // A pid of 0 would make kill address the test's own process group, and -1 would turn into
        // pid 1.
        if (group <= 0) return;
        ::kill(-group, SIGTERM);
        child_.waitForExit(6s);
        ::kill(-group, SIGKILL);
    }
    // Two copies would both signal the same group when destroyed. With the copies deleted there is
    // no move either, so the fixture holds each Program through a unique_ptr.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

private:
    ChildProcess child_;
};

class DaemonClientEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion or a skip in SetUp leaves the test body out, but TearDown still runs.
        // It then finds some pointers empty, which reset accepts.
        const char* build = std::getenv("QUILLMAR_BUILD_DIR");
        ASSERT_TRUE(build && *build) << "QUILLMAR_BUILD_DIR is not set";
        build_ = build;
        if (!fs::exists(build_ / "trust/publisher-dev.key"))
            GTEST_SKIP() << "this build is signed with a publisher key; the test program is not";
        // copy_file creates no folders, so they must exist before the programs are copied. The
        // sockets and log files of this test go under the same root.
        for (const char* folder : {"tmp", "var/run", "var/log", "usr/local/quillmar/trust", "usr/bin", "usr/sbin",
                                   "Library/Application Support/Quillmar"})
            fs::create_directories(root() / folder);
        const std::pair<const char*, const char*> installed[] = {
            {"tools/smc", "usr/local/quillmar/smc"},
            {"tools/battery", "usr/local/quillmar/battery"},
            {"tools/pmset", "usr/bin/pmset"},
            {"tools/system_profiler", "usr/sbin/system_profiler"},
            {"trust/publisher.pub", "usr/local/quillmar/trust/publisher.pub"},
        };
        for (const auto& [from, to] : installed) fs::copy_file(build_ / from, root() / to);
        // Both children get the same QUILLMAR_ROOT, the test's own temporary folder, so they find
        // each other there and not in the host's real folders.
        const std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin"},
                                                             {"QUILLMAR_ROOT", root().string()}};
        hwsim_ = std::make_unique<Program>(build_ / "bin/quillmar-hwsim", std::vector<std::string>{"serve"},
                                           environment, root() / "hwsim.log");
        // The daemon is started only once the simulator answers a status request, because it runs
        // against the simulated hardware.
        ASSERT_TRUE(eventually([&] { return simulator().has_value(); })) << "the simulator did not start";
        node_ = std::make_unique<Program>(build_ / "bin/quillmar-node", std::vector<std::string>{}, environment,
                                          root() / "node.log");

        std::string why;
        // The connector is a member, not a local, because it has to last as long as the client
        // built from this configuration. On failure the text in why is what the assertion prints.
        const auto configuration = appDaemonConfiguration(root(), connector_, why);
        ASSERT_TRUE(configuration) << why;
        client_ =
            std::make_unique<SerialLaneDaemonClient>(*configuration, mainQueue_, notifications_, console_.console());
        // Starting the process does not mean it is listening yet, so the client asks again until a
        // first status arrives. The tests can then expect an answer at the first call.
        ASSERT_TRUE(eventually([&] { return client_->getStatus().has_value(); })) << "the daemon did not answer";
    }

    void TearDown() override {
        // Reverse order of the start: the client goes while its daemon is still there to answer,
        // and the daemon ends before the simulator it works on.
        client_.reset();
        node_.reset();
        hwsim_.reset();
    }

    fs::path root() const { return folder_.path(); }
    // Asks the simulator over its own socket, past the daemon, so the state of the fans is checked
    // independently of what the daemon says about them. Empty when the simulator gives no answer.
    std::optional<nlohmann::json> simulator() const {
        return platform::hwsimRequest({{"cmd", "status"}}, root() / "var/run/quillmar-hwsim.sock");
    }
    // True only when the simulator answers, lists at least one fan and has each of them in manual
    // mode; with two fans, one still automatic gives false.
    bool fansManual() const {
        auto status = simulator();
        if (!status || (*status)["fans"].empty()) return false;
        for (const auto& fan : (*status)["fans"])
            if (!fan["manual"].get<bool>()) return false;
        return true;
    }

    // Declared first and so destroyed last, after the programs that keep their sockets and logs in
    // it.
    TempDir folder_;
    fs::path build_;
    std::unique_ptr<Program> hwsim_;
    std::unique_ptr<Program> node_;
    std::unique_ptr<platform::SocketConnector> connector_;
    platform::ManualClock clock_;
    // No test here runs this queue. They use the calls that return the reply directly, so nothing
    // they check depends on a delivery through it.
    platform::ManualQueue mainQueue_{"main", clock_};
    controlcore::AppNotificationCenter notifications_;
    controlcore::CapturedConsole console_;
    std::unique_ptr<SerialLaneDaemonClient> client_;
};

TEST_F(DaemonClientEndToEnd, TheAppsClientReadsStatusPowerAndHardwareAndHandsOverAFanCurve) {
    auto status = client_->getStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, "ok");
    EXPECT_TRUE(status->battery_percent.has_value());
    EXPECT_TRUE(status->cpu_temp.has_value());

    auto power = client_->getPowerSourceInfo();
    ASSERT_TRUE(power);
    // value() gives the default for a missing key, so an absent field shows up as a mismatch with
    // the whole reply printed, not as an exception.
    EXPECT_EQ(power->value("status", ""), "ok") << power->dump();
    EXPECT_EQ(power->value("battery_present", false), true) << power->dump();
    EXPECT_TRUE(power->contains("power_source_state")) << power->dump();

    auto profile = client_->getHardwareProfile();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->value("status", ""), "ok") << profile->dump();
    EXPECT_EQ(profile->value("schema_version", ""), "quillmar_hardware_profile.v2");
    EXPECT_EQ(profile->value("has_battery", false), true);

    // The app's lease, then its curve: the daemon keeps it, reports it and drives the fans by it.
    ASSERT_TRUE(client_->sendAppHeartbeat());
    // A name of its own lets the checks below recognise this curve in the daemon's replies.
    fancurve::FanCurveSettings curve = fancurve::FanCurveSettings::defaultBalanced();
    curve.name = "Client round trip";
    ASSERT_TRUE(client_->setFanConfig(controlcore::FanMode::manual, true, curve, curve, std::nullopt, false));
    auto policy = client_->getPowerPolicyState();
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->value("fan_policy_enabled", false), true) << policy->dump();
    EXPECT_EQ(policy->value("fan_preset_name", ""), "Client round trip") << policy->dump();
    auto settings = client_->getUserSettingsState();
    ASSERT_TRUE(settings);
    // The name is looked for in the whole text of the reply, so the check does not depend on where
    // the settings keep it.
    EXPECT_NE(settings->dump().find("Client round trip"), std::string::npos) << settings->dump();
    // The fans change some time after the command returns. Each round of the wait renews the
    // lease, which could otherwise run out before they do.
    EXPECT_TRUE(eventually([&] {
        client_->sendAppHeartbeat();
        return fansManual();
    })) << simulator()->dump();

    // Back to the system: the curve is dropped and the fans are automatic again.
    ASSERT_TRUE(client_->setFanConfig(controlcore::FanMode::automatic, true, curve, curve, std::nullopt, false));
    EXPECT_TRUE(eventually([&] { return !fansManual(); })) << simulator()->dump();
}

TEST_F(DaemonClientEndToEnd, ARefusedCommandIsAFailureForTheApp) {
    // No update is waiting for a relaunch: the acknowledgement is refused, and said so.
    EXPECT_FALSE(client_->acknowledgeUpdateAppRelaunch("5B1D6C1E-8E2A-4C4F-9B7B-0F8D7E6A5C41"));
    // The typed call above gives only a yes or no. The raw command shows that a refusal is still a
    // reply: it arrives as an object with an error status and a code, unlike a lost connection,
    // which gives no object.
    auto reply = client_->sendCommand({{"cmd", "ack_update_app_relaunch"}, {"transaction_id", "not-a-uuid"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("status", ""), "error");
    EXPECT_EQ(reply->value("code", ""), "ERR_UPDATE_ACK_REJECTED") << reply->dump();
    // The daemon is no worse for it.
    EXPECT_TRUE(client_->getStatus().has_value());
}

}  // namespace
}  // namespace quillmar::testing
