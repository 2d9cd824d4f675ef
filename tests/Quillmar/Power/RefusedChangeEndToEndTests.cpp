// The real Quillmar program on an X server of its own, against the real daemon on the simulated
// Mac whose charge and fan-mode keys refuse every write: the daemon keeps the charge limit and
// the fan curve it was given but cannot carry them to the hardware, and the dashboard's event
// log, the power and the fan pages, read through the accessibility bus as a screen reader reads
// them, say that they are not applied instead of showing them in force. Skipped, saying why, where Xvfb or the session
// bus daemon is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "platform/simlink/HwsimClient.h"
#include "tests/Quillmar/Shell/DesktopSession.h"
#include "tests/Quillmar/Shell/SimulatedMacFixture.h"
#include "tests/support/Eventually.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Every key the charge limiter writes to stop or allow charging, and the fans' mode keys in both
// spellings a Mac may use.
constexpr const char* kRefusingKeys[] = {"CHTE", "CH0B", "CH0C", "CHIE", "CH0J",
                                         "CH0I", "F0Md", "F1Md", "F0md", "F1md"};

const AccessibleNode* findNamed(const AccessibleNode& node, const std::string& name) {
    if (node.name == name) return &node;
    for (const auto& child : node.children)
        if (const auto* found = findNamed(child, name)) return found;
    return nullptr;
}

class RefusedChangeEndToEnd : public SimulatedMacFixture {
protected:
    Json hwsim(const Json& command) const {
        return platform::hwsimRequest(command, root() / "var/run/quillmar-hwsim.sock").value_or(Json::object());
    }
    // Waits until the Quillmar window shows a text holding `part`; the whole tree when it does.
    bool showsText(DesktopSession& desktop, const std::string& part) {
        return eventually(
            [&] {
                const auto tree = desktop.tree(QStringLiteral("Quillmar"));
                return tree && tree->holding(part) != nullptr;
            },
            90s, 500ms);
    }
};

TEST_F(RefusedChangeEndToEnd, ChangesTheHardwareRefusesShowAsNotAppliedOnTheirPages) {
    ASSERT_TRUE(DesktopSession::available()) << "Xvfb or dbus-daemon is not installed (scripts/bootstrap)";
    DesktopSession desktop(root() / "desktop");
    ASSERT_TRUE(desktop.ready()) << desktop.log();
    seatConsoleUser();
    startNode();
    writeAppDefaults("com.fernhollow.Quillmar", {{"selectedLanguage", "en"}, {"appTheme", "light"}});
    ASSERT_EQ(hwsim({{"cmd", "set_battery_percent"}, {"percent", 86}}).value("status", ""), "ok");
    // The simulated model has some of these keys; every one it has refuses.
    int chargeKeys = 0;
    int fanModeKeys = 0;
    for (const std::string key : kRefusingKeys) {
        const auto reply = hwsim({{"cmd", "fail_key"}, {"key", key}, {"access", "writes"}, {"transport", false}});
        if (reply.value("status", "") != "ok") continue;
        ++(key.ends_with("Md") || key.ends_with("md") ? fanModeKeys : chargeKeys);
    }
    ASSERT_GT(chargeKeys, 0) << "the simulated Mac has none of the charge keys";
    ASSERT_GT(fanModeKeys, 0) << "the simulated Mac has no fan-mode key";
    // The daemon stores the limit and answers at once; the pass that writes it fails later.
    const auto set = request(chargeLimitOnly(80));
    ASSERT_NE(set.value("status", ""), "") << set.dump();
    ASSERT_TRUE(eventually([&] {
        const auto policy = request({{"cmd", "get_power_policy_state"}});
        return policy.value("status", "") == "error";
    })) << request({{"cmd", "get_power_policy_state"}}).dump()
        << log("node");

    const Json curve = Json::array({{{"temp", 0.0}, {"fan", 20.0}},
                                    {{"temp", 40.0}, {"fan", 45.0}},
                                    {{"temp", 60.0}, {"fan", 70.0}},
                                    {{"temp", 80.0}, {"fan", 95.0}},
                                    {{"temp", 100.0}, {"fan", 100.0}}});
    const auto fans = requestCarriedOut(unifiedFanCurve(curve, "curve_performance"));
    ASSERT_EQ(fans.value("status", ""), "ok") << fans.dump();

    auto app = startApp(productionApp(), "app", {}, desktop.environment());
    // The dashboard, which the app opens on: its event log says the daemon's decisions were
    // not carried out, and none reads as a limit in force.
    EXPECT_TRUE(showsText(desktop, "Charge limit not applied (target 80%)")) << log("app") << log("node");
    EXPECT_TRUE(showsText(desktop, "Fan curve not applied: the fans did not take it")) << log("app") << log("node");
    // Its cards say what the power and fan pages say: not applied, never applied or in control.
    EXPECT_TRUE(showsText(desktop, "Charge setting not applied: the Mac did not take it")) << [&] {
        const auto tree = desktop.tree(QStringLiteral("Quillmar"));
        return tree ? tree->names() : std::string("(no window)");
    }();
    EXPECT_TRUE(eventually(
        [&] {
            const auto tree = desktop.tree(QStringLiteral("Quillmar"));
            return tree && findNamed(*tree, "Fan curve not applied: the fans did not take it") != nullptr;
        },
        90s, 500ms))
        << log("app");
    {
        const auto dashboard = desktop.tree(QStringLiteral("Quillmar"));
        ASSERT_TRUE(dashboard);
        EXPECT_EQ(dashboard->holding("Charge limit engaged"), nullptr);
        EXPECT_EQ(dashboard->holding("Charge limit applied"), nullptr);
        EXPECT_EQ(dashboard->holding("Quillmar control active"), nullptr);
    }
    // The limiter and the fans retry every few seconds. The daemon's log keeps one row per
    // retried change and counts its attempts there, so the policy's own decision, logged once,
    // stays among the newest entries however long the refusal lasts.
    const auto retriedAndCounted = [&] {
        const auto reply = request({{"cmd", "get_evidence_events"}, {"limit", 24}});
        bool decision = false;
        bool counted = false;
        for (const auto& event : reply.value("events", Json::array())) {
            decision = decision || event.value("policy_id", "") == "battery.standard_limit";
            const auto text = event.find("payload");
            if (text == event.end() || !text->is_string()) continue;
            const auto payload = Json::parse(text->get<std::string>(), nullptr, false);
            counted = counted || (payload.is_object() && payload.value("repeat_count", 0) >= 3);
        }
        return decision && counted;
    };
    ASSERT_TRUE(eventually(retriedAndCounted, 180s, 1s))
        << request({{"cmd", "get_evidence_events"}, {"limit", 40}}).dump();
    // The policy's decision as it was logged, once: its row, named by its tag and sentence, has
    // no count. The retries: one row each, with the number of attempts, once each change has been
    // tried again (the fans retry less often than the limiter).
    EXPECT_TRUE(eventually(
        [&] {
            const auto now = desktop.tree(QStringLiteral("Quillmar"));
            return now &&
                   findNamed(*now,
                             "Battery Charge limit not applied (target 80%): the battery helper stopped; retrying") &&
                   now->holding("Charge limit not applied (target 80%): the Mac did not take it (") &&
                   now->holding("Battery setting not applied: the battery helper stopped; retrying (") &&
                   now->holding("Fan curve not applied: the fans did not take it (");
        },
        180s, 1s))
        <<
        [&] {
            const auto now = desktop.tree(QStringLiteral("Quillmar"));
            return now ? now->names() : std::string("(no window)");
        }()
        << log("app");
    std::optional<AccessibleNode> tree;
    ASSERT_TRUE(eventually(
        [&] {
            tree = desktop.tree(QStringLiteral("Quillmar"));
            return tree && findNamed(*tree, "Power · Battery") != nullptr;
        },
        90s, 500ms))
        << log("app");
    ASSERT_TRUE(desktop.press(*findNamed(*tree, "Power · Battery")));

    EXPECT_TRUE(showsText(desktop, "Not applied: the daemon kept the setting, but the Mac did not take it."))
        << log("app");
    // The protection strip's tile says so too, not "On".
    EXPECT_TRUE(eventually(
        [&] {
            const auto now = desktop.tree(QStringLiteral("Quillmar"));
            return now && now->valueAfter("Charge Limit") == "Not applied";
        },
        30s, 500ms));
    // The fan page: the curve the daemon holds, which the fans did not take.
    ASSERT_TRUE(eventually(
        [&] {
            tree = desktop.tree(QStringLiteral("Quillmar"));
            return tree && findNamed(*tree, "Fan Curve") != nullptr;
        },
        30s, 500ms));
    ASSERT_TRUE(desktop.press(*findNamed(*tree, "Fan Curve")));
    EXPECT_TRUE(showsText(desktop, "Not applied: the daemon kept the curve, but the fans did not take it."))
        << log("app") << log("node");

    // The simulated battery was never held.
    const auto status = simulator();
    ASSERT_TRUE(status);
    EXPECT_FALSE((*status)["battery"].value("charging_inhibited", false)) << status->dump();

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
}

}  // namespace
}  // namespace quillmar::testing
