/*
 * Checks when heat alerts, battery-helper incidents and plain notifications reach the user, and
 * above all when they must not repeat. The heat tests feed policy JSON straight to an alert
 * center, which remembers per surface what it has shown. The gate tests walk an incident through
 * begin, then finish or abandon, with the announced ID kept in the defaults store. The last tests
 * run the whole manager, where heartbeats carry the incident and simulated time drives the
 * retries.
 */
#include <gtest/gtest.h>

#include "Quillmar/ControlCore/BatteryHelperIncidentNotificationGate.h"
#include "Quillmar/ControlCore/HeatProtectionAlertCenter.h"
#include "tests/Quillmar/ControlCore/ThermalManagerFixture.h"

namespace quillmar::testing {
namespace {

using controlcore::BatteryHelperIncidentNotificationGate;
using controlcore::HeatProtectionAlertCenter;
using controlcore::HeatProtectionAlertSurface;
using nlohmann::json;

class HeatAlerts : public ::testing::Test {
protected:
    // The pack holds one text, in which %s takes the limit and %% prints as a single percent sign.
    // The title has no entry, so looking it up gives back its key, which the tests rely on. The
    // empty tables are static so that they outlive each localizer built on them.
    static l10n::Localizer localizer() {
        static const l10n::BuiltInTranslationTables noTables({}, {}, {}, {});
        return l10n::Localizer(
            l10n::LanguagePack({{"power.heat_protection.alert.active.body", {{"en", "Limit %s°C, 100%% safe"}}}}),
            noTables);
    }

    // Declaration order matters here: the two states are built on defaults, and center is built on
    // both states and on texts.
    platform::InMemoryDefaultsStore defaults;
    controlcore::PreferencesState preferences{defaults, {"en-US"}};
    controlcore::BatteryCareState batteryCare{defaults};
    l10n::Localizer texts = localizer();
    HeatProtectionAlertCenter center{preferences, batteryCare, texts};

    static json active(std::optional<double> limit = std::nullopt) {
        // The warning text is filled in as well, to show that an active protection gives the
        // active alert and not the warning.
        json power = {{"heat_protection_active", true}, {"heat_protection_warning_message", "ignored"}};
        if (limit) power["max_battery_temp"] = *limit;
        return power;
    }
    static json warning(const std::string& text, std::optional<int> percent) {
        json power = {{"heat_protection_active", false}, {"heat_protection_warning_message", text}};
        if (percent) power["battery_percent"] = *percent;
        return power;
    }
    std::optional<std::string> idOf(HeatProtectionAlertSurface surface, const json& power) {
        auto alert = center.alert(surface, shared::PowerPolicyState::fromObject(power));
        return alert ? std::optional(alert->id) : std::nullopt;
    }
};

TEST_F(HeatAlerts, ShowsTheActiveAlertOncePerSurfaceAndCycle) {
    using S = HeatProtectionAlertSurface;
    // The number at the end is the cycle. Repeats within a cycle give nothing, another surface
    // still gets its own first alert, and an inactive state ends the cycle, so the dashboard's
    // next alert ends in 2.
    EXPECT_EQ(idOf(S::dashboard, active()), "heat-active-dashboard-1");
    EXPECT_EQ(idOf(S::dashboard, active()), std::nullopt);
    EXPECT_EQ(idOf(S::dashboard, active()), std::nullopt);
    EXPECT_EQ(idOf(S::fan, active()), "heat-active-fan-1");
    EXPECT_EQ(idOf(S::dashboard, json::object()), std::nullopt);  // protection ended
    EXPECT_EQ(idOf(S::dashboard, active()), "heat-active-dashboard-2");
    EXPECT_EQ(idOf(S::power, {{"heat_protection_active", "yes"}}), std::nullopt);  // not a Bool: inactive
}

TEST_F(HeatAlerts, NamesTheLimitInWholeDegrees) {
    struct Case {
        std::optional<double> daemonLimit;
        double appLimit;  // the battery-care setting
        std::string message;
    };
    // Halves round away from zero: 34.5 gives 35 and -2.5 gives -3, where rounding to even would
    // give 34 and -2. The last case has no daemon limit, so the app's 36.4 is used and shown as
    // 36.
    const Case cases[] = {{34.5, 0, "Limit 35°C, 100% safe"},
                          {-2.5, 0, "Limit -3°C, 100% safe"},
                          {std::nullopt, 36.4, "Limit 36°C, 100% safe"}};
    for (const auto& c : cases) {
        batteryCare.maxBatteryTemp.set(c.appLimit);
        // Without this inactive state the second and third cases would get no alert, since the
        // power surface has already shown one for the running cycle.
        center.alert(HeatProtectionAlertSurface::power,
                     shared::PowerPolicyState::fromObject(json::object()));  // start a new cycle
        auto alert = center.alert(HeatProtectionAlertSurface::power,
                                  shared::PowerPolicyState::fromObject(active(c.daemonLimit)));
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message, c.message);
        EXPECT_EQ(alert->title, "power.heat_protection.alert.title");
    }
}

TEST_F(HeatAlerts, ShowsEachDistinctWarningOncePerSurface) {
    using S = HeatProtectionAlertSurface;
    // A warning is identified by its text and the battery percentage together, so the same text at
    // 77 instead of 78 percent counts as new. A missing percentage is written as "unknown".
    EXPECT_EQ(idOf(S::power, warning("W", 78)), "heat-warning-power-W|78");
    EXPECT_EQ(idOf(S::power, warning("W", 78)), std::nullopt);
    EXPECT_EQ(idOf(S::dashboard, warning("W", 78)), "heat-warning-dashboard-W|78");
    EXPECT_EQ(idOf(S::power, warning("W", 77)), "heat-warning-power-W|77");
    EXPECT_EQ(idOf(S::power, warning("", 77)), std::nullopt);  // forgets the power surface's warning
    EXPECT_EQ(idOf(S::power, warning("W", 77)), "heat-warning-power-W|77");
    EXPECT_EQ(idOf(S::fan, warning("W", std::nullopt)), "heat-warning-fan-W|unknown");
    auto alert = center.alert(S::fan, shared::PowerPolicyState::fromObject(warning("Hot battery", 50)));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "Hot battery");
}

TEST(BatteryHelperIncidentGate, AnnouncesAnIncidentOnceEvenAcrossRestarts) {
    platform::InMemoryDefaultsStore defaults;
    BatteryHelperIncidentNotificationGate gate(defaults);
    // An empty ID names no incident, so there is nothing to deliver.
    EXPECT_FALSE(gate.beginDelivery(""));
    EXPECT_TRUE(gate.beginDelivery("incident-1"));
    EXPECT_FALSE(gate.beginDelivery("incident-1"));  // in flight
    gate.finishDelivery("incident-1", false);
    EXPECT_TRUE(gate.beginDelivery("incident-1"));  // failed delivery: try again
    gate.finishDelivery("incident-1", true);
    // A successful finish writes the ID to the defaults store. A failed one frees the incident for
    // another try.
    EXPECT_EQ(defaults.string("batteryHelperFailureLastNotifiedIncidentID"), "incident-1");

    // A new gate on the same store plays the part of a restarted app: what was in flight is gone,
    // and the stored ID alone blocks incident-1.
    BatteryHelperIncidentNotificationGate afterRestart(defaults);
    EXPECT_FALSE(afterRestart.beginDelivery("incident-1"));
    EXPECT_TRUE(afterRestart.beginDelivery("incident-2"));
    // Abandoning releases the in-flight mark without recording the incident as announced, so it
    // can begin again.
    afterRestart.abandonDelivery("incident-2");
    EXPECT_TRUE(afterRestart.beginDelivery("incident-2"));
}

class Notifications : public ThermalManagerFixture {};

TEST_F(Notifications, HonoursTheNotificationsSwitch) {
    auto& m = start();
    int completions = 0;
    m.sendNotification("T", "B", [&](bool accepted) {
        EXPECT_TRUE(accepted);
        ++completions;
    });
    ASSERT_EQ(notifications.count(), 1u);
    EXPECT_EQ(notifications.requests()[0].title, "T");
    EXPECT_TRUE(notifications.requests()[0].playsDefaultSound);
    EXPECT_EQ(notifications.requests()[0].identifier.size(), 36u);

    defaults.setBoolean("showNotifications", false);
    // With the switch off the request is dropped and its completion is not called, which is why
    // the count below is still 1. A caller can't wait on the completion in that case.
    m.sendNotification("T", "B", [&](bool) { ++completions; });
    EXPECT_EQ(notifications.count(), 1u);
    EXPECT_EQ(completions, 1);

    defaults.setBoolean("showNotifications", true);
    notifications.nextError = "denied";
    // When posting fails the completion does run, with false, so a failure can be told apart from
    // a switched-off notification.
    m.sendNotification("T", "B", [&](bool accepted) {
        EXPECT_FALSE(accepted);
        ++completions;
    });
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(console.contains("Failed to send notification: denied"));
}

TEST_F(Notifications, AnnouncesABatteryHelperIncidentOnceFromTheHeartbeat) {
    texts["power.battery_helper_failure.title"] = "Battery helper needs attention";
    json incident = {{"status", "ok"},
                     {"battery_helper_error_code", "ERR_HELPER"},
                     {"battery_helper_failure_incident_id", "incident-7"}};
    // The reply is set before start(), so the first heartbeat already carries the incident.
    daemon.reply("app_heartbeat", incident);
    notifications.nextError = "busy";  // the first delivery fails
    start();
    // The failed request is counted too, so one means a single attempt and not a delivery.
    EXPECT_EQ(notifications.count(), 1u);
    EXPECT_EQ(notifications.requests()[0].title, "Battery helper needs attention");

    notifications.nextError.reset();
    advance(std::chrono::seconds(5));  // the next beat tries again and gets through
    EXPECT_EQ(notifications.count(), 2u);
    // Further beats carry the same incident, but its ID is now stored, so the count stays at 2.
    advance(std::chrono::seconds(10));
    EXPECT_EQ(notifications.count(), 2u);
    EXPECT_EQ(defaults.string("batteryHelperFailureLastNotifiedIncidentID"), "incident-7");

    incident["battery_helper_failure_incident_id"] = "";
    daemon.reply("app_heartbeat", incident);
    advance(std::chrono::seconds(5));
    EXPECT_EQ(notifications.count(), 2u);

    // Switched off: nothing is posted and the incident is not taken as announced.
    defaults.setBoolean("showNotifications", false);
    incident["battery_helper_failure_incident_id"] = "incident-8";
    daemon.reply("app_heartbeat", incident);
    advance(std::chrono::seconds(5));
    EXPECT_EQ(notifications.count(), 2u);
    // Removing the key brings back the default, which is on. The incident was not marked as
    // announced while the switch was off, so the next beat posts it as the third request.
    defaults.remove("showNotifications");
    advance(std::chrono::seconds(5));
    EXPECT_EQ(notifications.count(), 3u);
}

}  // namespace
}  // namespace quillmar::testing
