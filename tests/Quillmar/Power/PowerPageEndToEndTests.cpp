// The real Quillmar program against the real daemon on the simulated Mac, driven through its
// keyboard as a user would: the power page shows the limit the daemon holds, a limit set on
// the page reaches the daemon, and the simulated battery is held at it. The program draws on
// an X server of the test's own, reached only through its local socket, whose keyboard input
// the test makes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/simlink/HwsimClient.h"
#include "tests/Quillmar/Shell/SimulatedMacFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/XvfbDesk.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::uint32_t kTab = 0xff09;
constexpr std::uint32_t kRight = 0xff53;
constexpr std::uint32_t kSpace = 0x0020;

class PowerPageEndToEnd : public SimulatedMacFixture {
protected:
    Json policy() const { return request({{"cmd", "get_power_policy_state"}}); }
    std::int64_t daemonLimit() const { return policy().value("target_charge_limit", std::int64_t{-1}); }
    bool simulate(const Json& command) const {
        return platform::hwsimRequest(command, root() / "var/run/quillmar-hwsim.sock").has_value();
    }
};

TEST_F(PowerPageEndToEnd, ALimitSetOnThePageHoldsTheSimulatedBatteryAtIt) {
    ASSERT_TRUE(XvfbServer::installed()) << "Xvfb is not installed (scripts/bootstrap installs it)";
    XvfbDesk xvfb(logFile("xvfb"));
    ASSERT_EQ(xvfb.inputFailure(), "");
    XDesk& desk = xvfb.view();
    seatConsoleUser();
    startNode();
    // The daemon holds 70 % before the app starts; the battery sits above both 70 and 80.
    const auto set = requestCarriedOut(chargeLimitOnly(70));
    ASSERT_EQ(set.value("status", ""), "ok") << set.dump();
    ASSERT_EQ(daemonLimit(), 70);
    ASSERT_TRUE(simulate({{"cmd", "set_battery_percent"}, {"percent", 86}}));
    writeAppDefaults("com.fernhollow.Quillmar", {{"selectedLanguage", "en"}});

    auto app = startApp(productionApp(), "app", {}, xvfb.programEnvironment());
    const xcb_window_t window = xvfb.mappedWindow("Quillmar");
    ASSERT_NE(window, 0u) << "no Quillmar window was mapped";
    ASSERT_TRUE(eventually([&] { return appLeaseActive(); }, 60s)) << "the daemon never admitted the app";
    // Keys reach the window once it is drawn and has the keyboard.
    ASSERT_FALSE(xvfb.drawnPicture(window).isNull()) << "the window was never drawn";
    desk.focus(window);

    // The window opens with the first sidebar row focused; the power page is the third.
    ASSERT_TRUE(desk.press(kTab));
    ASSERT_TRUE(desk.press(kTab));
    ASSERT_TRUE(desk.press(kSpace));

    // The first control of the page that takes a Right is its charge limit slider: walk the
    // focus there. One step to the right of the 70 % the page read back is 80 %; had it shown
    // anything but the daemon's value, the daemon would now hold another limit.
    bool moved = false;
    for (int step = 0; step < 40 && !moved; ++step) {
        ASSERT_TRUE(desk.press(kTab));
        ASSERT_TRUE(desk.press(kRight));
        moved = eventually([&] { return daemonLimit() != 70; }, 1500ms);
    }
    if (!moved)
        desk.picture(window).save(
            QString::fromStdString((build() / "screenshots/power-page-e2e-failure.png").string()));
    ASSERT_TRUE(moved) << "no key on the power page changed the daemon's charge limit\n" << log("app");
    EXPECT_EQ(daemonLimit(), 80) << policy().dump();
    EXPECT_TRUE(policy().value("charge_limit_enabled", false));
    EXPECT_EQ(policy().value("max_battery_temp", 0.0), 38.0) << "the rest of the policy went with it";

    // Above the limit the simulated Mac stops charging, and stays at its charge.
    EXPECT_TRUE(eventually([&] {
        const auto status = simulator();
        return status && (*status)["battery"].value("charging_inhibited", false);
    })) << simulator()->dump();

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
}

}  // namespace
}  // namespace quillmar::testing
