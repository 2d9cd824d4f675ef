/*
 * Drives the alert settings model against a simulated daemon whose answers the test gives by hand,
 * so the state between a request and its answer can be checked as well. Settings must be loaded
 * before anything is sent; after that the sheet saves the whole form, while the row switch sends
 * just its change with the loaded user id and interval. The model keeps two views apart: the form
 * as the user left it, and what the daemon last confirmed. Most tests load first with loadWith()
 * and then answer saves with answerSave().
 */
#include <gtest/gtest.h>

#include "tests/Quillmar/Power/PowerModelFixture.h"

namespace quillmar::testing {
namespace {

using power::PowerAlertSettingsModel;
using power::PowerFeature;
using Load = PowerAlertSettingsModel::LoadState;
using AlertStatus = PowerAlertSettingsModel::Status;
using Save = PowerAlertSettingsModel::Save;
using RowToggle = PowerAlertSettingsModel::RowToggle;

constexpr const char* kWebhook = "https://hooks.example.net/services/T000/B000/abcdefSECRET";

class AlertSettings : public PowerModelFixture {
protected:
    // The daemon's answer to a read, also used as the answer to an accepted save. Its interval of
    // 900 differs from the form's initial 300, so a test can tell loaded values from initial ones.
    static json daemonSettings(bool enabled, bool configured = true) {
        return {{"status", "ok"},
                {"schema_version", "cloud_alert_settings.v2"},
                {"enabled", enabled},
                {"user_id", "desk-mac"},
                {"interval_seconds", 900},
                {"webhook_configured", configured},
                {"webhook_url_redacted", configured ? "https://hooks.example.net/.../SECRET" : ""}};
    }
    // The three steps must come in this order: load() sends the read, the daemon answers it, and
    // settle() lets the model take the answer over.
    void loadWith(const json& reply) {
        alerts.load();
        daemon.answerAlertRead(reply);
        settle();
    }
    // An empty reply stands for a daemon that did not answer, which the model reports as
    // unreachable rather than rejected.
    void answerSave(const std::optional<json>& reply) {
        daemon.answerAlertSave(reply);
        settle();
    }
};

TEST_F(AlertSettings, NothingIsSentBeforeTheDaemonsSettingsAreIn) {
    EXPECT_EQ(alerts.alertValueKey(), "power.alert.local");
    alerts.setWebhookURL(kWebhook);
    // The save is refused but starts the missing read itself, so the state moves to loading.
    EXPECT_EQ(alerts.savePowerAlertSettings(), Save::notLoaded);
    EXPECT_EQ(alerts.loadState(), Load::loading);
    // While the read is under way the row switch is ignored and does not move, since the daemon's
    // state is not known yet.
    EXPECT_EQ(alerts.handleRowToggle(true), RowToggle::ignored);
    EXPECT_FALSE(alerts.isEnabled());
    EXPECT_EQ(daemon.alertReads, 1u);  // one read, however often asked
    // A failed read leaves the model unloaded. The next save is refused again but starts a second
    // read, and no save has gone out.
    daemon.answerAlertRead(std::nullopt);
    settle();
    EXPECT_EQ(alerts.loadState(), Load::failed);
    EXPECT_EQ(alerts.savePowerAlertSettings(), Save::notLoaded);  // and it tries again
    EXPECT_EQ(daemon.alertReads, 2u);
    EXPECT_TRUE(daemon.alertSaves.empty());
}

TEST_F(AlertSettings, TheFormStartsFromTheDaemonsSettingsNeverFromSamples) {
    EXPECT_EQ(alerts.webhookURL(), "");
    EXPECT_EQ(alerts.webhookUserID(), "");
    EXPECT_EQ(alerts.heartbeatInterval(), 300);
    loadWith(daemonSettings(true));
    EXPECT_EQ(alerts.loadState(), Load::loaded);
    EXPECT_TRUE(alerts.isEnabled());
    EXPECT_EQ(alerts.alertsOn(), true);
    EXPECT_EQ(alerts.alertValueKey(), "power.alert.on");
    EXPECT_EQ(alerts.webhookUserID(), "desk-mac");
    EXPECT_EQ(alerts.heartbeatInterval(), 900);
    // 900 seconds is the third of the interval choices, counted from zero.
    EXPECT_EQ(alerts.heartbeatIntervalChoice(), 2u);
    EXPECT_EQ(alerts.webhookURL(), "");  // the daemon never hands the address back
    ASSERT_TRUE(alerts.daemonSettings());
    EXPECT_EQ(alerts.daemonSettings()->webhookRedacted, "https://hooks.example.net/.../SECRET");

    // A reload keeps what the user is typing.
    alerts.setWebhookUserID("typed");
    // The typed user id survives the reload, but the switch follows the daemon's new state.
    loadWith(daemonSettings(false));
    EXPECT_EQ(alerts.webhookUserID(), "typed");
    EXPECT_FALSE(alerts.isEnabled());
    EXPECT_EQ(alerts.alertValueKey(), "power.alert.off");
}

// Takes one form through three answers: refused, no answer, accepted. The sheet stays open after
// the first two, so the user can correct the form or try again without typing it in once more.
TEST_F(AlertSettings, SavesTheFormAsItStandsAndClosesTheSheetOnlyOnOk) {
    loadWith(daemonSettings(false, false));
    alerts.presentSheet();
    alerts.setWebhookURL(kWebhook);
    alerts.setWebhookUserID("");
    alerts.setHeartbeatInterval(60);
    // An interval outside the choices is ignored and the 60 set before it stays, as the request
    // shows.
    alerts.setHeartbeatInterval(61);  // not a choice
    alerts.setEnabled(true);
    EXPECT_EQ(alerts.savePowerAlertSettings(), Save::sent);
    EXPECT_TRUE(alerts.isBusy());
    // A second save while the first is unanswered sends nothing, so there is still one request to
    // compare.
    EXPECT_EQ(alerts.savePowerAlertSettings(), Save::busy);
    ASSERT_EQ(daemon.alertSaves.size(), 1u);
    const auto& request = daemon.alertSaves[0];
    EXPECT_TRUE(request.enabled);
    EXPECT_EQ(request.userID, "");  // sent as typed, even empty
    EXPECT_EQ(request.webhookURL, kWebhook);
    EXPECT_EQ(request.intervalSeconds, 60);

    answerSave(json{{"status", "error"}, {"code", "ERR_INVALID_USER_ID"}});
    EXPECT_TRUE(alerts.isSheetPresented());
    EXPECT_EQ(alerts.status(), AlertStatus::rejected);
    EXPECT_EQ(alerts.errorCode(), "ERR_INVALID_USER_ID");
    EXPECT_TRUE(alerts.isEnabled());      // the form keeps the user's switch
    EXPECT_EQ(alerts.alertsOn(), false);  // and the panel what the daemon holds

    alerts.setWebhookUserID("desk-mac");
    EXPECT_EQ(alerts.savePowerAlertSettings(), Save::sent);
    answerSave(std::nullopt);
    EXPECT_EQ(alerts.status(), AlertStatus::unreachable);
    EXPECT_TRUE(alerts.isSheetPresented());

    EXPECT_EQ(alerts.savePowerAlertSettings(), Save::sent);
    auto kept = daemonSettings(true);
    // The daemon answers with the interval just saved, as it now holds 60 instead of the 900 of
    // the helper's reply.
    kept["interval_seconds"] = 60;
    answerSave(kept);
    EXPECT_EQ(alerts.status(), AlertStatus::saved);
    EXPECT_FALSE(alerts.isSheetPresented());
    EXPECT_EQ(alerts.alertsOn(), true);
    EXPECT_EQ(alerts.webhookURL(), kWebhook);  // kept for the page's life, in memory only
}

// Switching off in the sheet takes effect through an ordinary save: the request goes out with
// enabled=false.
TEST_F(AlertSettings, SavingWithTheSwitchOffSwitchesAlertsOff) {
    loadWith(daemonSettings(true));
    alerts.setWebhookURL(kWebhook);
    alerts.setEnabled(false);
    alerts.savePowerAlertSettings();
    ASSERT_EQ(daemon.alertSaves.size(), 1u);
    EXPECT_FALSE(daemon.alertSaves[0].enabled);
}

// The check is a plain comparison with the lower-case prefix. Capitals or a leading space fail it,
// and the bare prefix passes, so a usable address is not necessarily a complete one.
TEST_F(AlertSettings, OnlyAnAddressBeginningWithHttpsIsUsable) {
    struct Case {
        const char* url;
        bool usable;
    };
    const Case cases[] = {{"https://hooks.example.net/x", true},   {"https://", true},
                          {"http://hooks.example.net/x", false},   {"HTTPS://hooks.example.net/x", false},
                          {" https://hooks.example.net/x", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(PowerAlertSettingsModel::isUsableWebhookURL(c.url), c.usable) << c.url;

    loadWith(daemonSettings(false));
    alerts.setWebhookURL("http://hooks.example.net/x");
    EXPECT_EQ(alerts.webhookBadgeKey(), "power.alert_settings.https_needed");
    // The address is checked before anything is sent, even with alerts switched off.
    EXPECT_EQ(alerts.savePowerAlertSettings(), Save::unusableWebhook);
    alerts.setWebhookURL("https://");
    EXPECT_EQ(alerts.webhookBadgeKey(), "power.alert_settings.https_valid");
    EXPECT_EQ(alerts.savePowerAlertSettings(), Save::sent);
    EXPECT_EQ(daemon.alertSaves.back().webhookURL, "https://");
}

// A page opened after a restart knows no address (the daemon never hands it back): the row
// still switches alerts off, with no address in the request; switching them on asks for one.
TEST_F(AlertSettings, AfterARestartTheRowSwitchesAlertsOffWithoutTheAddress) {
    loadWith(daemonSettings(true));
    ASSERT_EQ(alerts.webhookURL(), "");
    // The user id and the interval come from the loaded settings, so the request is complete apart
    // from the address, which is sent empty.
    EXPECT_EQ(alerts.handleRowToggle(false), RowToggle::sent);
    ASSERT_EQ(daemon.alertSaves.size(), 1u);
    EXPECT_FALSE(daemon.alertSaves[0].enabled);
    EXPECT_EQ(daemon.alertSaves[0].webhookURL, "");
    EXPECT_EQ(daemon.alertSaves[0].userID, "desk-mac");
    EXPECT_EQ(daemon.alertSaves[0].intervalSeconds, 900);
    answerSave(daemonSettings(false, false));
    EXPECT_EQ(alerts.status(), AlertStatus::saved);
    EXPECT_FALSE(alerts.isEnabled());
    EXPECT_EQ(alerts.alertValueKey(), "power.alert.off");

    // Switching on without an address sends nothing and puts the switch back; the status tells the
    // user what is needed.
    EXPECT_EQ(alerts.handleRowToggle(true), RowToggle::webhookNeeded);
    EXPECT_FALSE(alerts.isEnabled());
    EXPECT_EQ(alerts.status(), AlertStatus::webhookNeeded);
    EXPECT_EQ(daemon.alertSaves.size(), 1u);

    // A mistyped address is not sent along when switching off; the sheet, which would store
    // it, refuses it even then.
    alerts.setWebhookURL("http://hooks.example.net/x");
    // The helper loads alerts as on again, which gives the row something to switch off, while the
    // mistyped address stays in the form.
    loadWith(daemonSettings(true));
    EXPECT_EQ(alerts.handleRowToggle(false), RowToggle::sent);
    EXPECT_EQ(daemon.alertSaves.back().webhookURL, "");
    answerSave(daemonSettings(false, false));
    EXPECT_EQ(alerts.savePowerAlertSettings(), Save::unusableWebhook);
    // With alerts off an empty address is accepted by the sheet, unlike a mistyped one.
    alerts.setWebhookURL("");
    EXPECT_EQ(alerts.savePowerAlertSettings(), Save::sent);
    EXPECT_FALSE(daemon.alertSaves.back().enabled);
    EXPECT_EQ(daemon.alertSaves.back().webhookURL, "");
}

TEST_F(AlertSettings, TheRowSwitchSendsTheTypedAddressAndFallsBackToTheDaemonsState) {
    loadWith(daemonSettings(true));
    alerts.setWebhookURL(kWebhook);
    // The change goes through the page this time, which shows that its switch and the model share
    // one state. The switch moves at once, before the daemon has answered.
    page.handleFeatureToggle(PowerFeature::availabilityAlert, false);
    EXPECT_FALSE(page.isFeatureOn(PowerFeature::availabilityAlert));
    ASSERT_EQ(daemon.alertSaves.size(), 1u);
    EXPECT_FALSE(daemon.alertSaves[0].enabled);
    EXPECT_EQ(daemon.alertSaves[0].webhookURL, kWebhook);
    EXPECT_EQ(daemon.alertSaves[0].userID, "desk-mac");
    EXPECT_EQ(daemon.alertSaves[0].intervalSeconds, 900);
    EXPECT_EQ(alerts.handleRowToggle(true), RowToggle::ignored);  // one request at a time
    EXPECT_FALSE(alerts.isEnabled());

    // A refusal undoes that early move: the daemon still has alerts on, so the switch returns to
    // on.
    answerSave(json{{"status", "error"}, {"code", "ERR_CLOUD_ALERT_SETTINGS_PERSISTENCE"}});
    EXPECT_TRUE(alerts.isEnabled());  // refused: the switch shows what the daemon still holds
    EXPECT_EQ(alerts.status(), AlertStatus::rejected);

    alerts.handleRowToggle(false);
    answerSave(daemonSettings(false));
    EXPECT_FALSE(alerts.isEnabled());
    EXPECT_EQ(alerts.alertValueKey(), "power.alert.off");
    EXPECT_EQ(alerts.status(), AlertStatus::saved);
}

// Without battery control the row switch moves but sends nothing. That differs from the unloaded
// case, where it does not move at all. Saving the form still reaches the daemon.
TEST_F(AlertSettings, WithoutBatteryControlTheRowSwitchOnlyKeepsItsPosition) {
    capabilities.profile.set(batteryProfile(false));
    loadWith(daemonSettings(false));
    alerts.setWebhookURL(kWebhook);
    EXPECT_EQ(alerts.handleRowToggle(true), RowToggle::ignored);
    EXPECT_TRUE(alerts.isEnabled());
    EXPECT_TRUE(daemon.alertSaves.empty());
    EXPECT_EQ(alerts.savePowerAlertSettings(), Save::sent);  // saving is not affected
}

// Opening the sheet starts a read when no settings are loaded. Once they are in, closing and
// opening it again uses them and the read count stays at one.
TEST_F(AlertSettings, OpeningTheSheetLoadsTheSettingsWhenTheyAreNotIn) {
    alerts.presentSheet();
    EXPECT_TRUE(alerts.isSheetPresented());
    EXPECT_EQ(daemon.alertReads, 1u);
    daemon.answerAlertRead(daemonSettings(true));
    settle();
    alerts.dismissSheet();
    alerts.presentSheet();
    EXPECT_EQ(daemon.alertReads, 1u);
}

}  // namespace
}  // namespace quillmar::testing
