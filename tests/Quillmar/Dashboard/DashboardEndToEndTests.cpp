// The real Quillmar program on an X server of its own (Xvfb), against the real daemon on the
// simulated Mac: the dashboard's figures, read from its widgets through the accessibility bus
// as a screen reader reads them, follow the simulator's load and power adapter, and its reset
// button hands the hardware back through the daemon. Skipped, saying why, where Xvfb or the
// session bus daemon is not installed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include "platform/simlink/HwsimClient.h"
#include "tests/Quillmar/Shell/DesktopSession.h"
#include "tests/Quillmar/Shell/SimulatedMacFixture.h"
#include "tests/support/Eventually.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// What the daemon prints once it has handed the hardware back on a socket request.
constexpr const char* kResetVerified = "vanilla restore verified (ipc request)";

// The leading number of a figure ("47°C" → 47, "63%" → 63); absent for "-" and the like.
std::optional<double> leadingNumber(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::size_t used = 0;
    try {
        const double value = std::stod(*text, &used);
        return used > 0 ? std::optional<double>(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

class DashboardEndToEnd : public SimulatedMacFixture {
protected:
    // The figure under `caption` on the dashboard, as its widget shows it right now.
    std::optional<double> figure(DesktopSession& desktop, const std::string& caption) {
        const auto tree = desktop.tree(QStringLiteral("Quillmar"));
        if (!tree) return std::nullopt;
        return leadingNumber(tree->valueAfter(caption));
    }

    // Waits until the figure under `caption` satisfies `accept`, and returns it.
    std::optional<double> waitForFigure(DesktopSession& desktop, const std::string& caption,
                                        const std::function<bool(double)>& accept) {
        std::optional<double> seen;
        eventually(
            [&] {
                seen = figure(desktop, caption);
                return seen && accept(*seen);
            },
            90s, 500ms);
        return seen && accept(*seen) ? seen : std::nullopt;
    }

    void simulate(const Json& command) {
        const auto reply = platform::hwsimRequest(command, root() / "var/run/quillmar-hwsim.sock");
        ASSERT_TRUE(reply && reply->value("status", "") == "ok") << command.dump();
    }
};

TEST_F(DashboardEndToEnd, FiguresFollowTheSimulatorsLoadAndAdapter) {
    ASSERT_TRUE(DesktopSession::available()) << "Xvfb or dbus-daemon is not installed (scripts/bootstrap)";
    DesktopSession desktop(root() / "desktop");
    ASSERT_TRUE(desktop.ready()) << desktop.log();
    startNode();
    writeAppDefaults("com.fernhollow.Quillmar", {{"selectedLanguage", "en"}, {"appTheme", "light"}});
    // An idle machine, half charged, on its adapter; the simulated time moves only when told.
    simulate({{"cmd", "clock"}, {"action", "pause"}});
    simulate({{"cmd", "set_load"}, {"percent", 5}});
    simulate({{"cmd", "set_battery_percent"}, {"percent", 50}});
    simulate({{"cmd", "set_adapter"}, {"connected", true}});
    simulate({{"cmd", "clock_step"}, {"seconds", 600}});
    auto app = startApp(productionApp(), "app", {}, desktop.environment());

    const auto idle = waitForFigure(desktop, "CPU", [](double) { return true; });
    ASSERT_TRUE(idle) << "the dashboard never showed the daemon's CPU temperature\n" << log("app");
    const auto charge = waitForFigure(desktop, "Current Charge", [](double) { return true; });
    ASSERT_TRUE(charge);

    // Full load for ten simulated minutes: the CPU runs hotter.
    simulate({{"cmd", "set_load"}, {"percent", 100}});
    simulate({{"cmd", "clock_step"}, {"seconds", 600}});
    const auto loaded = waitForFigure(desktop, "CPU", [&](double celsius) { return celsius >= *idle + 5; });
    EXPECT_TRUE(loaded) << "CPU stayed near " << *idle << " °C under full load";

    // Off the adapter for half an hour: the charge falls.
    simulate({{"cmd", "set_adapter"}, {"connected", false}});
    simulate({{"cmd", "clock_step"}, {"seconds", 1800}});
    const auto drained = waitForFigure(desktop, "Current Charge", [&](double percent) { return percent < *charge; });
    ASSERT_TRUE(drained) << "the charge stayed at " << *charge << " % on battery";

    // Back on the adapter: it rises again.
    simulate({{"cmd", "set_load"}, {"percent", 5}});
    simulate({{"cmd", "set_adapter"}, {"connected", true}});
    simulate({{"cmd", "clock_step"}, {"seconds", 1800}});
    EXPECT_TRUE(waitForFigure(desktop, "Current Charge", [&](double percent) { return percent > *drained; }))
        << "the charge stayed at " << *drained << " % on the adapter";

    // The reset to macOS defaults, pressed as a screen reader presses it: the daemon hands the
    // hardware back and the page says so.
    const auto tree = desktop.tree(QStringLiteral("Quillmar"));
    ASSERT_TRUE(tree);
    const auto named = tree->named("Reset to macOS Defaults");
    ASSERT_FALSE(named.empty());
    const AccessibleNode* reset = named.front();
    const auto resets = [&] {
        std::size_t count = 0;
        const std::string text = log("node");
        for (auto at = text.find(kResetVerified); at != std::string::npos; at = text.find(kResetVerified, at + 1))
            ++count;
        return count;
    };
    const std::size_t before = resets();
    EXPECT_TRUE(desktop.press(*reset));
    EXPECT_TRUE(eventually(
        [&] {
            const auto now = desktop.tree(QStringLiteral("Quillmar"));
            return now && now->findText("quillmar-node returned fans, charging and sleep to macOS defaults.");
        },
        60s, 500ms))
        << log("app");
    EXPECT_EQ(resets(), before + 1) << log("node");

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
}

// Faults as a user meets them: the simulated Mac's hardware hangs (its simulator stopped), then
// the daemon itself hangs (stopped, its socket still taking connections). The dashboard says
// plainly that the hardware does not answer and shows no made-up charge; the hung daemon gets
// the same notice above the page as one that is gone, and both clear once they go on.
TEST_F(DashboardEndToEnd, AHangingMacAndAHungDaemonAreSaidPlainly) {
    ASSERT_TRUE(DesktopSession::available()) << "Xvfb or dbus-daemon is not installed (scripts/bootstrap)";
    DesktopSession desktop(root() / "desktop");
    ASSERT_TRUE(desktop.ready()) << desktop.log();
    startNode();
    writeAppDefaults("com.fernhollow.Quillmar", {{"selectedLanguage", "en"}, {"appTheme", "light"}});
    simulate({{"cmd", "set_battery_percent"}, {"percent", 89}});
    auto app = startApp(productionApp(), "app", {}, desktop.environment());
    ASSERT_TRUE(waitForFigure(desktop, "Current Charge", [](double percent) { return percent >= 85; })) << log("app");
    const auto showing = [&](const std::string& part) {
        const auto tree = desktop.tree(QStringLiteral("Quillmar"));
        return tree && tree->holding(part) != nullptr;
    };

    signalSimulator(SIGSTOP);
    const bool silent =
        eventually([&] { return showing("The Mac's hardware is not answering quillmar-node"); }, 120s, 500ms);
    std::optional<std::string> charge;
    if (silent) charge = desktop.tree(QStringLiteral("Quillmar"))->valueAfter("Current Charge");
    signalSimulator(SIGCONT);
    ASSERT_TRUE(silent) << log("app") << log("node");
    EXPECT_EQ(charge, "-") << "a charge nobody read is unknown, not the last or a guess";
    EXPECT_TRUE(waitForFigure(desktop, "Current Charge", [](double percent) { return percent >= 85; }))
        << "the charge is read again once the hardware answers";

    signalNode(SIGSTOP);
    const bool banner = eventually([&] { return showing("quillmar-node is not answering"); }, 60s, 500ms);
    signalNode(SIGCONT);
    ASSERT_TRUE(banner) << log("app");
    EXPECT_TRUE(eventually([&] { return !showing("quillmar-node is not answering"); }, 60s, 500ms)) << log("app");

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
}

}  // namespace
}  // namespace quillmar::testing

int main(int argc, char** argv) {
    // The accessibility bus is read with Qt's D-Bus client, which wants an application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
