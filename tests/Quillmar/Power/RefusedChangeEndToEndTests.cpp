// The real Quillmar program on an X server of its own, against the real daemon on the simulated
// Mac whose charge keys refuse every write: the daemon keeps the charge limit it was given but
// cannot carry it to the hardware, and the power page, read through the accessibility bus as a
// screen reader reads it, says that the limit is not applied instead of showing it on. Skipped,
// saying why, where Xvfb or the session bus daemon is not installed.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "platform/simlink/HwsimClient.h"
#include "tests/Quillmar/Shell/DesktopSession.h"
#include "tests/Quillmar/Shell/SimulatedMacFixture.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Every key the charge limiter writes to stop or allow charging, and the fans' mode keys.
constexpr const char* kRefusingKeys[] = {"CHTE", "CH0B", "CH0C", "CHIE", "CH0J", "CH0I", "F0Md", "F1Md"};

// The first object of the tree (depth first) whose name holds `part`.
const AccessibleNode* findContaining(const AccessibleNode& node, const std::string& part) {
    if (node.name.find(part) != std::string::npos) return &node;
    for (const auto& child : node.children)
        if (const auto* found = findContaining(child, part)) return found;
    return nullptr;
}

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
                return tree && findContaining(*tree, part) != nullptr;
            },
            90s, 500ms);
    }
};

TEST_F(RefusedChangeEndToEnd, AChargeLimitTheHardwareRefusesShowsAsNotAppliedOnThePowerPage) {
    ASSERT_TRUE(DesktopSession::available()) << "Xvfb or dbus-daemon is not installed (scripts/bootstrap)";
    DesktopSession desktop(root() / "desktop");
    ASSERT_TRUE(desktop.ready()) << desktop.log();
    seatConsoleUser();
    startNode();
    writeAppDefaults("com.fernhollow.Quillmar", {{"selectedLanguage", "en"}, {"appTheme", "light"}});
    ASSERT_EQ(hwsim({{"cmd", "set_battery_percent"}, {"percent", 86}}).value("status", ""), "ok");
    for (const char* key : kRefusingKeys) {
        const auto reply = hwsim({{"cmd", "fail_key"}, {"key", key}, {"access", "writes"}, {"transport", false}});
        ASSERT_EQ(reply.value("status", ""), "ok") << key << " " << reply.dump();
    }
    // The daemon stores the limit and answers at once; the pass that writes it fails later.
    const auto set = request({{"cmd", "set_battery_config"},
                              {"enabled", true},
                              {"limit", 80},
                              {"charge_protector", false},
                              {"drop", 5},
                              {"heat_prot", false},
                              {"max_temp", 38.0},
                              {"safety_drain", false},
                              {"safety_drain_target_mode", "charge_limit"}});
    ASSERT_NE(set.value("status", ""), "") << set.dump();
    ASSERT_TRUE(eventually([&] {
        const auto policy = request({{"cmd", "get_power_policy_state"}});
        return policy.value("status", "") == "error";
    })) << request({{"cmd", "get_power_policy_state"}}).dump()
        << log("node");

    auto app = startApp(productionApp(), "app", {}, desktop.environment());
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
    // The simulated battery was never held.
    const auto status = simulator();
    ASSERT_TRUE(status);
    EXPECT_FALSE((*status)["battery"].value("charging_inhibited", false)) << status->dump();

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
}

}  // namespace
}  // namespace quillmar::testing
