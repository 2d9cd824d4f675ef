#include <gtest/gtest.h>

#include <chrono>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Power/PowerPageModel.h"
#include "Quillmar/Power/ThermalManagerPowerLink.h"
#include "tests/Quillmar/ControlCore/ThermalManagerFixture.h"
#include "tests/Quillmar/Power/PowerStateReplies.h"

namespace quillmar::testing {
namespace {

using power::PowerFeature;
using Status = power::BatteryPolicyModel::ApplyStatus;

constexpr const char* kPowerLinkWebhook = "https://hooks.example.net/services/T000/B000/abcdefSECRET";

// The policy the daemon holds in these cases: the charge limit on at 80 %, the charge protector
// and heat protection on; the battery's charge and the last charge change as given.
nlohmann::json heldPolicy(int batteryPercent, nlohmann::json lastChargeApply) {
    auto reply = limitOnReply({.batteryPercent = batteryPercent, .heatProtection = true, .maxBatteryTemp = 35.0});
    reply["last_charge_apply"] = std::move(lastChargeApply);
    return reply;
}

// The power page's models on the app's real link: the thermal manager's apply path and the
// daemon client, talking to a fake daemon over the socket.
class PowerLinkThroughTheManager : public ThermalManagerFixture {
protected:
    void SetUp() override {
        // The webhook case looks for its secret in the debug log, where every request is written.
        debugLog = true;
        ThermalManagerFixture::SetUp();
        daemon.reply("get_power_policy_state", heldPolicy(80, {{"status", "success"}}));
        daemon.reply("get_cloud_alert_settings", {{"status", "ok"},
                                                  {"enabled", false},
                                                  {"user_id", "desk-mac"},
                                                  {"interval_seconds", 300},
                                                  {"webhook_configured", false},
                                                  {"webhook_url_redacted", ""}});
        start();
        link = std::make_unique<power::ThermalManagerPowerLink>(*manager, *client);
        page = std::make_unique<power::PowerPageModel>(power::PowerPageModel::Collaborators{
            .intent = manager->batteryCare(), .capabilities = *capabilities, .daemon = *link, .mainQueue = mainQueue});
        page->pageShown();
        waitUntil([&] { return !page->battery().isSyncingReadback() && !page->safetyDrain().isPollInFlight(); });
        waitUntil([&] { return page->alerts().loadState() == power::PowerAlertSettingsModel::LoadState::loaded; });
        daemon.forget();
    }
    void TearDown() override {
        page.reset();
        ThermalManagerFixture::TearDown();
    }

    // The client's lanes are hand-run too: once every queue is idle, the condition holds or
    // never will.
    void waitUntil(const std::function<bool()>& condition) {
        settle();
        if (!condition()) FAIL() << "condition not reached";
    }
    void waitForApply() {
        waitUntil([&] {
            const auto status = page->battery().applyStatus();
            return status != Status::sending && status != Status::idle;
        });
    }

    std::unique_ptr<power::ThermalManagerPowerLink> link;
    std::unique_ptr<power::PowerPageModel> page;
};

TEST_F(PowerLinkThroughTheManager, SendsTheWholePolicyAsOneFlatRequestThenReadsTheStateBack) {
    page->selectSafetyDrainTarget(60);
    waitForApply();
    EXPECT_EQ(daemon.commands(), (std::vector<std::string>{"set_battery_config", "get_power_policy_state"}));
    EXPECT_EQ(daemon.requests("set_battery_config").at(0),
              json::parse(R"({"cmd":"set_battery_config","enabled":true,"limit":80,"charge_protector":true,"drop":5,
                  "heat_prot":true,"max_temp":35.0,"safety_drain":true,"safety_drain_target_mode":"fixed",
                  "safety_drain_target_percent":60})"));
    EXPECT_EQ(page->battery().applyStatus(), Status::applied);
    EXPECT_TRUE(console.contains("Quillmar battery sync (safety-drain-fixed-60-selected)"));

    // The same policy again is sent again: the user asked, and the daemon may have changed it.
    page->selectSafetyDrainTarget(60);
    waitUntil([&] { return daemon.count("get_power_policy_state") == 2; });
    EXPECT_EQ(daemon.count("set_battery_config"), 2u);
}

TEST_F(PowerLinkThroughTheManager, APartialAnswerShowsAsPartialWithTheDaemonsValues) {
    daemon.reply("set_battery_config", {{"status", "partial"}});
    page->handleFeatureToggle(PowerFeature::heatProtection, false);
    waitForApply();
    EXPECT_EQ(page->battery().applyStatus(), Status::partial);
    EXPECT_TRUE(page->isFeatureOn(PowerFeature::heatProtection));
    EXPECT_FALSE(daemon.requests("set_battery_config").at(0)["heat_prot"].get<bool>());
}

TEST_F(PowerLinkThroughTheManager, WithTheDaemonGoneTheUsersValuesStayAndTheSendShowsUnreachable) {
    stopDaemon();
    page->handleFeatureToggle(PowerFeature::chargeProtector, false);
    waitForApply();
    EXPECT_EQ(page->battery().applyStatus(), Status::unreachable);
    EXPECT_FALSE(page->isFeatureOn(PowerFeature::chargeProtector));
    EXPECT_FALSE(manager->batteryCare().chargeProtectorEnabled.value());  // kept as the user's intent
}

// The daemon stores a policy and answers "ok", then fails to write it to the SMC: its state
// reply then says "error" and carries the whole state with the failed apply.
nlohmann::json refusedByTheHardware(const std::string& summary) {
    auto reply = heldPolicy(86, {{"status", "error"}, {"operation", "enable"}, {"summary", summary}});
    reply["status"] = "error";
    reply["schema_version"] = "daemon.v9";
    reply["message"] = summary;
    return reply;
}

TEST_F(PowerLinkThroughTheManager, APolicyTheHardwareDidNotTakeNeverLooksApplied) {
    const l10n::Localizer texts(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)));
    const std::string reason = "SMC write of CH0B failed";
    daemon.reply("get_power_policy_state", refusedByTheHardware(reason));
    page->handleFeatureToggle(PowerFeature::heatProtection, false);
    waitForApply();

    const auto& battery = page->battery();
    EXPECT_EQ(battery.applyStatus(), Status::notInForce);  // though the send itself was answered "ok"
    EXPECT_EQ(battery.hardwareRefusal(), reason);
    EXPECT_TRUE(page->isFeatureOn(PowerFeature::chargeLimit));  // the user's choice stays on its switch
    EXPECT_FALSE(battery.chargeLimitInForce());
    EXPECT_EQ(power::PowerPageModel::statusLine(battery, texts, "en"),
              "Not applied: the daemon kept the setting, but the Mac did not take it. Charging follows the system "
              "until it does.");
    EXPECT_EQ(
        power::PowerPageModel::statusLine(battery, texts, "ko"),
        "적용되지 않음: daemon은 설정을 저장했지만 Mac이 받아들이지 않았습니다. 적용될 때까지 충전은 시스템 기본을 "
        "따릅니다.");
    EXPECT_EQ(power::PowerPageModel::statusLineTone(battery), power::PowerTone::orange);
    // On the switch itself: the rows that are on say so, the one that is off says nothing.
    EXPECT_EQ(power::PowerPageModel::rowNote(battery, PowerFeature::chargeLimit, texts, "en"), "Not applied");
    EXPECT_EQ(power::PowerPageModel::rowNote(battery, PowerFeature::chargeLimit, texts, "ko"), "적용 안 됨");
    EXPECT_EQ(power::PowerPageModel::rowNote(battery, PowerFeature::heatProtection, texts, "en"), std::nullopt);

    // A later pass that reaches the hardware clears it within one refresh, with no send.
    nlohmann::json held = refusedByTheHardware(reason);
    held["status"] = "ok";
    held["last_charge_apply"] = {{"status", "success"}, {"summary", "applied"}};
    daemon.reply("get_power_policy_state", held);
    daemon.forget();
    advance(power::PowerPageModel::kRefreshInterval);
    EXPECT_EQ(daemon.count("get_power_policy_state"), 1u);
    EXPECT_EQ(daemon.count("set_battery_config"), 0u);
    EXPECT_TRUE(battery.hardwareRefusal().empty());
    EXPECT_TRUE(battery.chargeLimitInForce());
    EXPECT_EQ(battery.applyStatus(), Status::applied);
}

// A battery that refused a limit in words of its own (its firmware keeps only some thresholds)
// is named with them under the status, in either language, so the user knows what it takes.
TEST_F(PowerLinkThroughTheManager, ALimitTheBatteryRefusedIsShownWithItsReason) {
    l10n::Localizer texts(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)));
    texts.useLinuxWordings(true);
    const std::string reason =
        "the battery's firmware set its charge end threshold to 80 % when asked for 60 %: it keeps only some "
        "thresholds";
    auto refused = refusedByTheHardware(reason);
    refused["last_charge_apply"]["error_code"] = "ERR_BATTERY_LIMIT_REFUSED";
    daemon.reply("get_power_policy_state", refused);
    page->handleFeatureToggle(PowerFeature::heatProtection, false);
    waitForApply();

    const auto& battery = page->battery();
    EXPECT_EQ(battery.applyStatus(), Status::notInForce);
    EXPECT_EQ(power::PowerPageModel::statusLine(battery, texts, "en"),
              "Not applied: the daemon kept the setting, but the battery did not take it. Charging follows the system "
              "until it does.\nReason: " +
                  reason);
    EXPECT_EQ(power::PowerPageModel::statusLine(battery, texts, "ko"),
              "적용되지 않음: daemon은 설정을 저장했지만 배터리가 받아들이지 않았습니다. 적용될 때까지 충전은 시스템 "
              "기본을 따릅니다.\n이유: " +
                  reason);
}

// The daemon answers a send before it carries the policy to the hardware: the record it shows
// right after is still the one of the policy before, and is no word on the new one.
TEST_F(PowerLinkThroughTheManager, ASwitchIsAppliedOnlyOnceTheDaemonRecordsTheMacTakingIt) {
    const l10n::Localizer texts(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)));
    const auto& battery = page->battery();
    const auto state = [](bool limitOn, const json& record) {
        return json{{"status", record.value("status", "") == "success" ? "ok" : "partial"},
                    {"schema_version", "daemon.v9"},
                    {"charge_limit_enabled", limitOn},
                    {"target_charge_limit", 80},
                    {"charge_protector_enabled", false},
                    {"safety_drain_enabled", false},
                    {"heat_protection_enabled", true},
                    {"max_battery_temp", 35.0},
                    {"battery_percent", 87},
                    {"last_charge_apply", record}};
    };
    const json released = {{"status", "success"}, {"operation", "disable"}, {"target_limit", 100}};
    const json held = {{"status", "success"}, {"operation", "maintain"}, {"target_limit", 80}};
    const auto readAgain = [&](const json& reply) {
        daemon.reply("get_power_policy_state", reply);
        advance(power::PowerPageModel::kRefreshInterval);
    };

    // Off and released; switched on while the Mac refuses the charge keys.
    readAgain(state(false, released));
    ASSERT_TRUE(manager->batteryCare().chargeVerdict.value().inForce());
    page->handleFeatureToggle(PowerFeature::chargeLimit, true);
    waitForApply();
    EXPECT_EQ(battery.applyStatus(), Status::awaitingHardware);
    readAgain(state(true, released));
    EXPECT_EQ(battery.applyStatus(), Status::awaitingHardware) << "the release before says nothing of the limit";
    readAgain(state(true, {{"status", "partial"}, {"operation", "maintain"}, {"target_limit", 80}}));
    EXPECT_EQ(battery.applyStatus(), Status::notInForce);

    // On and held; switched off while the writes fail: the limit is still held, as the log says.
    readAgain(state(true, held));
    ASSERT_EQ(battery.applyStatus(), Status::applied);
    page->handleFeatureToggle(PowerFeature::chargeLimit, false);
    waitForApply();
    readAgain(state(false, held));
    EXPECT_EQ(battery.applyStatus(), Status::awaitingHardware);
    readAgain(state(false, {{"status", "partial"}, {"operation", "disable"}, {"target_limit", 100}}));
    EXPECT_EQ(battery.applyStatus(), Status::notReleased);
    EXPECT_TRUE(battery.releaseRefused());
    EXPECT_EQ(power::PowerPageModel::statusLine(battery, texts, "en"),
              "Not released: the daemon stored the change, but the Mac did not let go of the charge limit. The limit "
              "is still held until it does.");
    EXPECT_EQ(power::PowerPageModel::statusLine(battery, texts, "ko"),
              "해제되지 않음: daemon은 변경을 저장했지만 Mac이 충전 제한을 풀지 않았습니다. 풀릴 때까지 제한이 계속 "
              "유지됩니다.");
    EXPECT_EQ(power::PowerPageModel::rowNote(battery, PowerFeature::chargeLimit, texts, "en"), "Still held");
    EXPECT_EQ(power::PowerPageModel::rowNote(battery, PowerFeature::chargeLimit, texts, "ko"), "해제 안 됨");
}

// Two sends in a row, the second refused by the Mac: the first one's record, arriving after the
// second went out, is the answer to the first, never "Applied" for the second. Each reply names
// the policy epoch the daemon stored; only the record of that epoch answers the send.
TEST_F(PowerLinkThroughTheManager, ALateRecordOfThePreviousSendNeverAnswersARefusedOne) {
    auto& battery = page->battery();
    std::int64_t epoch = 4;
    daemon.answer("set_battery_config", [&epoch](const json& request) {
        // The daemon stores each send as the next epoch and replies with the state it holds.
        return FakeDaemonServer::Response::json({{"status", "ok"},
                                                 {"battery_policy_epoch", ++epoch},
                                                 {"target_charge_limit", request.value("limit", 0)},
                                                 {"last_charge_apply", {{"status", "success"}}}});
    });
    const auto state = [](const json& record) { return heldPolicy(80, record); };
    const auto record = [](const char* status, int limit, int answers) {
        return json{
            {"status", status}, {"operation", "maintain"}, {"target_limit", limit}, {"battery_policy_epoch", answers}};
    };
    const auto readAgain = [&](const json& reply) {
        daemon.reply("get_power_policy_state", reply);
        advance(power::PowerPageModel::kRefreshInterval);
    };
    readAgain(state(record("success", 80, 4)));
    ASSERT_TRUE(manager->batteryCare().chargeVerdict.value().inForce());

    battery.setChargeLimit(70, power::BatteryPolicyModel::SliderPhase::released);  // stored as epoch 5
    waitForApply();
    battery.setChargeLimit(80, power::BatteryPolicyModel::SliderPhase::released);  // stored as epoch 6
    waitForApply();
    ASSERT_EQ(daemon.count("set_battery_config"), 2u);
    EXPECT_EQ(battery.applyStatus(), Status::awaitingHardware);

    // The first send's record, late; then the one before both, which looks like the second.
    readAgain(state(record("success", 70, 5)));
    EXPECT_EQ(battery.applyStatus(), Status::awaitingHardware) << "the first send's record answered the second";
    EXPECT_FALSE(manager->batteryCare().chargeVerdict.value().inForce());
    readAgain(state(record("success", 80, 4)));
    EXPECT_EQ(battery.applyStatus(), Status::awaitingHardware) << "the record before both answered the second";

    // The second send's own record: refused.
    readAgain(state(record("partial", 80, 6)));
    EXPECT_EQ(battery.applyStatus(), Status::notInForce);
    EXPECT_TRUE(manager->batteryCare().chargeVerdict.value().refused());
}

TEST_F(PowerLinkThroughTheManager, WhileTheDaemonIsGoneTheControlsAreOffWithTheReason) {
    const l10n::Localizer texts(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)));
    page = std::make_unique<power::PowerPageModel>(
        power::PowerPageModel::Collaborators{.intent = manager->batteryCare(),
                                             .capabilities = *capabilities,
                                             .daemon = *link,
                                             .mainQueue = mainQueue,
                                             .connection = &manager->daemonConnection()});
    page->pageShown();
    settle();
    const auto& battery = page->battery();
    ASSERT_TRUE(battery.controlsAvailable());

    stopDaemon();
    advance(power::PowerPageModel::kRefreshInterval);  // the page's own refresh finds no daemon
    EXPECT_TRUE(battery.daemonOutage());
    EXPECT_FALSE(battery.controlsAvailable());
    EXPECT_EQ(power::PowerPageModel::statusLine(battery, texts, "en"), "Unavailable: quillmar-node is not answering");
    EXPECT_EQ(power::PowerPageModel::statusLine(battery, texts, "ko"),
              "사용할 수 없음: quillmar-node가 응답하지 않습니다");

    startDaemon();
    advance(std::chrono::seconds(5));  // cleared by itself once the daemon answers again
    EXPECT_FALSE(battery.daemonOutage());
    EXPECT_TRUE(battery.controlsAvailable());
}

TEST_F(PowerLinkThroughTheManager, TheWebhookAddressGoesOnlyIntoTheRequest) {
    daemon.answer("set_cloud_alert_settings", [](const json& request) {
        return FakeDaemonServer::Response::json({{"status", "ok"},
                                                 {"enabled", request.at("enabled")},
                                                 {"user_id", request.at("user_id")},
                                                 {"interval_seconds", request.at("interval_seconds")},
                                                 {"webhook_configured", true},
                                                 {"webhook_url_redacted", "https://hooks.example.net/.../SECRET"}});
    });
    auto& alerts = page->alerts();
    alerts.presentSheet();
    alerts.setWebhookURL(kPowerLinkWebhook);
    alerts.setEnabled(true);
    ASSERT_EQ(alerts.savePowerAlertSettings(), power::PowerAlertSettingsModel::Save::sent);
    waitUntil([&] { return !alerts.isBusy(); });
    EXPECT_EQ(alerts.status(), power::PowerAlertSettingsModel::Status::saved);
    EXPECT_FALSE(alerts.isSheetPresented());
    EXPECT_EQ(alerts.alertsOn(), true);
    EXPECT_EQ(daemon.requests("set_cloud_alert_settings").at(0), json({{"cmd", "set_cloud_alert_settings"},
                                                                       {"enabled", true},
                                                                       {"user_id", "desk-mac"},
                                                                       {"webhook_url", kPowerLinkWebhook},
                                                                       {"interval_seconds", 300}}));
    EXPECT_TRUE(console.contains("set_cloud_alert_settings"));
    for (const auto& line : console.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    // Nothing of it lands in the app's stored settings either.
    EXPECT_EQ(defaults.dictionaryRepresentation().dump().find("hooks.example.net"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::testing
