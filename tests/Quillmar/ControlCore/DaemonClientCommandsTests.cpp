/*
 * Checks the daemon client from both ends: the JSON each call sends, and what the client makes of
 * the replies it gets. The request tests start a scripted server through the fixture, make a
 * client, call it and then read back the last request the server saw. The reply tests swap in
 * other replies, or start no server at all, to pin down what callers receive on success, on
 * malformed data and with no daemon. The last tests skip the connection and feed JSON straight to
 * the record and static decoder functions, where an empty optional stands for no reply.
 */
#include <gtest/gtest.h>

#include <functional>

#include "shared/DaemonLink/ReplyFields.h"
#include "tests/Quillmar/ControlCore/DaemonClientFixture.h"

namespace quillmar::testing {
namespace {

using controlcore::DaemonClient;
using controlcore::FanMode;
using nlohmann::json;

// Adds nothing to the fixture; it gives these tests a suite name of their own, since TEST_F takes
// the suite name from the class.
class DaemonClientCommands : public DaemonClientFixture {};

// Builds a rising curve whose point i is 40 + 10i and 20 + 15i, so five points run from 40/20 to
// 80/80 and zero points leave the list empty. The 99/99 entry in rightPoints is bait: if a request
// were built from that list, the point counts checked in the fan config test would no longer
// match.
fancurve::FanCurveSettings curve(const std::string& name, int points) {
    fancurve::FanCurveSettings settings;
    settings.name = name;
    for (int i = 0; i < points; ++i)
        settings.points.push_back(fancurve::CurvePoint::make(40.0 + 10 * i, 20.0 + 15 * i));
    settings.rightPoints.push_back(fancurve::CurvePoint::make(99, 99));  // never sent
    return settings;
}

// Runs one row per request form against a server that answers a bare ok. Return values are ignored
// here, so a row holds even if its method needs more fields than that to decode a result.
TEST_F(DaemonClientCommands, EveryMethodSendsItsRequest) {
    startServerReplying({{"status", "ok"}});
    auto& client = makeClient();
    struct Case {
        std::function<void()> call;
        json request;
    };
    // Optional arguments that are empty leave their key out, as with the drain percent, restore
    // limit and battery cutoff; an empty policy prefix is left out too, but an empty user id is
    // sent as "". In the three-argument smart target rows Memory fits the first number less the
    // second, held within 0 to 120: 70 and 5 give 65, 70 and 80 give 0, 130 and 0 give 120. For
    // survival throttling at 95, 0.5 gives a cooldown of 90 and 0.0 still gives 94, while 62 with
    // 1.0 stops at 60.
    const Case cases[] = {
        {[&] { client.getStatus(); }, {{"cmd", "get_status"}}},
        {[&] { client.getDiskEjectWarningReadback(); }, {{"cmd", "get_disk_eject_warning_state"}}},
        {[&] { client.setDiskEjectWarningSuppressed(true); },
         {{"cmd", "set_disk_eject_warning_suppressed"}, {"suppressed", true}}},
        {[&] { client.setFanMode(1, "manual"); }, {{"cmd", "set_fan_mode"}, {"index", 1}, {"mode", "manual"}}},
        {[&] { client.setFanRPM(0, 2400); }, {{"cmd", "set_fan_rpm"}, {"index", 0}, {"rpm", 2400}}},
        {[&] { client.setChargeLimit(80); }, {{"cmd", "set_charge_limit"}, {"limit", 80}}},
        {[&] { client.setBatteryConfigResponse(true, 80, true, 5, true, 42.5, true, "fixed", 60); },
         {{"cmd", "set_battery_config"},
          {"enabled", true},
          {"limit", 80},
          {"charge_protector", true},
          {"drop", 5},
          {"heat_prot", true},
          {"max_temp", 42.5},
          {"safety_drain", true},
          {"safety_drain_target_mode", "fixed"},
          {"safety_drain_target_percent", 60}}},
        {[&] { client.setBatteryConfigResponse(false, 70, false, 5, false, 40, false, "charge_limit", std::nullopt); },
         {{"cmd", "set_battery_config"},
          {"enabled", false},
          {"limit", 70},
          {"charge_protector", false},
          {"drop", 5},
          {"heat_prot", false},
          {"max_temp", 40.0},
          {"safety_drain", false},
          {"safety_drain_target_mode", "charge_limit"}}},
        {[&] { client.sendAppHeartbeat(); }, {{"cmd", "app_heartbeat"}}},
        {[&] { client.acquireDebugRuntime(); }, {{"cmd", "acquire_debug_runtime"}}},
        {[&] { client.releaseDebugRuntime(); }, {{"cmd", "release_debug_runtime"}}},
        {[&] { client.getRuntimeOwnership(); }, {{"cmd", "get_runtime_ownership"}}},
        {[&] { client.getUserSettingsState(); }, {{"cmd", "get_user_settings_state"}}},
        {[&] { client.reloadUserSettingsResponse(); }, {{"cmd", "reload_user_settings"}}},
        {[&] { client.resetToVanilla(); }, {{"cmd", "reset_to_vanilla"}}},
        {[&] { client.getSystemSnapshot(); }, {{"cmd", "get_system_snapshot"}}},
        {[&] { client.getHardwareProfile(); }, {{"cmd", "get_hardware_profile"}}},
        {[&] { client.getPowerPolicyState(); }, {{"cmd", "get_power_policy_state"}}},
        {[&] { client.getPowerSourceInfo(); }, {{"cmd", "get_power_source_info"}}},
        {[&] { client.verifyUpdatePackage("/p.pkg", "ab", "1.2", "7"); },
         {{"cmd", "verify_update_package"},
          {"pkg_path", "/p.pkg"},
          {"expected_sha256", "ab"},
          {"expected_version", "1.2"},
          {"expected_bundle_version", "7"}}},
        {[&] { client.installUserInitiatedUpdatePackage("/p.pkg", "ab", "1.2", "7"); },
         {{"cmd", "install_update_package"},
          {"pkg_path", "/p.pkg"},
          {"expected_sha256", "ab"},
          {"expected_version", "1.2"},
          {"expected_bundle_version", "7"},
          {"user_confirmed", true}}},
        {[&] { client.acknowledgeUpdateAppRelaunch("T-1"); },
         {{"cmd", "ack_update_app_relaunch"}, {"transaction_id", "T-1"}}},
        {[&] { client.getEvidenceEvents(200, "fan"); },
         {{"cmd", "get_evidence_events"}, {"limit", 200}, {"policy_prefix", "fan"}}},
        {[&] { client.getEvidenceEvents(50, ""); }, {{"cmd", "get_evidence_events"}, {"limit", 50}}},
        {[&] { client.getDiagnosticEvents(50); }, {{"cmd", "get_diagnostic_events"}, {"limit", 50}}},
        {[&] { client.requestOneTimeFullCharge(std::nullopt); }, {{"cmd", "request_one_time_full_charge"}}},
        {[&] { client.requestOneTimeFullCharge(80); },
         {{"cmd", "request_one_time_full_charge"}, {"restore_limit", 80}}},
        {[&] { client.setCloudAlertSettings(true, "u1", "https://h/x", 300); },
         {{"cmd", "set_cloud_alert_settings"},
          {"enabled", true},
          {"user_id", "u1"},
          {"webhook_url", "https://h/x"},
          {"interval_seconds", 300}}},
        {[&] { client.setCloudAlertSettingsResponse(false, "", "https://h/y", 60); },
         {{"cmd", "set_cloud_alert_settings"},
          {"enabled", false},
          {"user_id", ""},
          {"webhook_url", "https://h/y"},
          {"interval_seconds", 60}}},
        {[&] { client.getCloudAlertSettings(); }, {{"cmd", "get_cloud_alert_settings"}}},
        {[&] { client.clearCloudAlertSettings(); }, {{"cmd", "clear_cloud_alert_settings"}}},
        {[&] { client.setSmartTargetConfig(true, 70.0, 80.0); },
         {{"cmd", "set_smart_target_config"},
          {"targets", {{"CPU", 70.0}, {"GPU", 70.0}, {"VRAM", 70.0}, {"Memory", 0.0}}}}},
        {[&] { client.setSmartTargetConfig(true, 70.0, 5.0); },
         {{"cmd", "set_smart_target_config"},
          {"targets", {{"CPU", 70.0}, {"GPU", 70.0}, {"VRAM", 70.0}, {"Memory", 65.0}}}}},
        {[&] { client.setSmartTargetConfig(true, 130.0, 0.0); },
         {{"cmd", "set_smart_target_config"},
          {"targets", {{"CPU", 130.0}, {"GPU", 130.0}, {"VRAM", 130.0}, {"Memory", 120.0}}}}},
        {[&] { client.setSmartTargetConfig(false, 70.0, 5.0); },
         {{"cmd", "set_smart_target_config"}, {"targets", json::object()}}},
        {[&] { client.setSmartTargetConfig(true, 80.0, 75.0, 60.0); },
         {{"cmd", "set_smart_target_config"}, {"targets", {{"CPU", 80.0}, {"GPU", 75.0}, {"SSD", 60.0}}}}},
        {[&] { client.setSurvivalThrottling(true, 95.0, 0.5); },
         {{"cmd", "set_survival_throttling"}, {"enabled", true}, {"threshold", 95.0}, {"cooldown_target", 90.0}}},
        {[&] { client.setSurvivalThrottling(true, 95.0, 0.0); },
         {{"cmd", "set_survival_throttling"}, {"enabled", true}, {"threshold", 95.0}, {"cooldown_target", 94.0}}},
        {[&] { client.setSurvivalThrottling(false, 62.0, 1.0); },
         {{"cmd", "set_survival_throttling"}, {"enabled", false}, {"threshold", 62.0}, {"cooldown_target", 60.0}}},
        {[&] { client.setSystemSleepDisabledResult(true, 20, DaemonClient::SleepIntent::runtimeOnly); },
         {{"cmd", "set_system_sleep_disabled"},
          {"enabled", true},
          {"battery_cutoff_percent", 20},
          {"persist_user_intent", false}}},
        {[&] {
             // With no cutoff the battery key is absent rather than null, while the intent is sent
             // either way, as true here and as false for runtimeOnly.
             client.setSystemSleepDisabledResult(false, std::nullopt, DaemonClient::SleepIntent::persistUserIntent);
         },
         {{"cmd", "set_system_sleep_disabled"}, {"enabled", false}, {"persist_user_intent", true}}},
        {[&] { client.getDiagnosticPackagePreview(true, false); },
         {{"cmd", "get_diagnostic_package_preview"},
          {"include_process_names", true},
          {"include_report_context", false}}},
    };
    for (const auto& c : cases) {
        c.call();
        // Whole objects are compared, so a missing or extra key fails the row. Key order does not
        // matter, and JSON numbers compare by value, so 40 and 40.0 count as equal. Being an
        // EXPECT, a failed row does not stop the later ones.
        EXPECT_EQ(lastRequest(), c.request) << "sent " << lastRequest().dump();
    }
}

// Covers the nested request that the table above leaves out, first with a preset name and two
// curves of different length, then with no name and an empty right curve.
TEST_F(DaemonClientCommands, FanConfigSendsEachCurvesPointsAsTempAndFan) {
    startServerReplying({{"status", "ok"}});
    auto& client = makeClient();
    EXPECT_TRUE(client.setFanConfig(FanMode::manual, false, curve("Left", 5), curve("Right", 3), "Quiet", true));
    const auto request = lastRequest();
    EXPECT_EQ(request["cmd"], "set_fan_config");
    EXPECT_EQ(request["mode"], "manual");
    EXPECT_EQ(request["unified"], false);
    EXPECT_EQ(request["preset_name"], "Quiet");
    EXPECT_EQ(request["smart_app_preset"], true);
    // The lengths differ so that swapped sides would show. These are ASSERTs because the indexing
    // below reads a const json, where an index past the end is undefined behaviour.
    ASSERT_EQ(request["left_points"].size(), 5u);
    ASSERT_EQ(request["right_points"].size(), 3u);
    // Two members per point means temp and fan and nothing else from the curve point.
    for (const auto& point : request["left_points"]) EXPECT_EQ(point.size(), 2u);
    // Point 1 of the helper's curve is 40 + 10 = 50 and 20 + 15 = 35.
    EXPECT_EQ(request["left_points"][1], (json{{"temp", 50.0}, {"fan", 35.0}}));

    // Without a preset name the left curve's own name is sent in its place. A curve with no points
    // must still arrive as an empty array, not as null or a missing key.
    client.setFanConfig(FanMode::automatic, true, curve("Left", 1), curve("Right", 0), std::nullopt, false);
    EXPECT_EQ(lastRequest()["mode"], "auto");
    EXPECT_EQ(lastRequest()["preset_name"], "Left");
    EXPECT_EQ(lastRequest()["right_points"], json::array());
}

// Acceptance needs the exact lower-case string: "OK", the boolean true and a reply with no status
// are refused just like an error.
TEST_F(DaemonClientCommands, BooleanAndOkReplyResultsNeedStatusOk) {
    struct Case {
        json reply;
        bool accepted;
    };
    const Case cases[] = {
        {{{"status", "ok"}}, true},  {{{"status", "error"}, {"code", "ERR_X"}, {"message", "m"}}, false},
        {{{"status", "OK"}}, false}, {{{"status", true}}, false},
        {json::object(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        // Drops the previous row's server before a new one starts, so that the calls below are
        // answered with this row's reply.
        server.reset();
        startServerReplying(c.reply);
        // This local name hides the fixture's own client member, which the status test further
        // down uses directly.
        auto& client = makeClient();
        EXPECT_EQ(client.setChargeLimit(80), c.accepted);
        EXPECT_EQ(client.getRuntimeOwnership().has_value(), c.accepted);
        EXPECT_EQ(client.getCloudAlertSettings().has_value(), c.accepted);
        // Raw replies come back whatever their status.
        EXPECT_EQ(client.acquireDebugRuntime(), std::optional<json>(c.reply));
        EXPECT_EQ(client.setCloudAlertSettingsResponse(true, "u", "https://h/x", 300), std::optional<json>(c.reply));
    }
}

// No server is started, so each call here fails to get a reply and must return its own kind of
// failure: false, an empty optional, or a filled-in result carrying a code.
TEST_F(DaemonClientCommands, NoDaemonGivesEachMethodsFailureValue) {
    auto& client = makeClient();
    EXPECT_FALSE(client.setFanMode(0, "auto"));
    EXPECT_FALSE(client.getStatus());
    EXPECT_FALSE(client.setBatteryConfigResponse(true, 80, true, 5, true, 45, false, "charge_limit", std::nullopt));
    EXPECT_FALSE(client.getHardwareProfile());
    EXPECT_EQ(client.getDiskEjectWarningReadback().failureCode, "daemon_unavailable");
    EXPECT_FALSE(client.setDiskEjectWarningSuppressed(true));
    auto sleep = client.setSystemSleepDisabledResult(true, std::nullopt, DaemonClient::SleepIntent::persistUserIntent);
    EXPECT_FALSE(sleep.stateAuthoritative);
    // A missing reply gives the same code as a malformed one here, unlike the disk readback above,
    // which has a separate code for an absent daemon.
    EXPECT_EQ(sleep.code, "ERR_INVALID_SLEEP_APPLY_RESPONSE");
    // The notifications are counted only after the main queue has been drained. Seven calls were
    // made above, one notification for each, so adding or removing a call changes the expected
    // number.
    mainQueue.runUntilIdle();
    EXPECT_EQ(failureNotifications, 7);
}

TEST_F(DaemonClientCommands, StatusDecodesReadingsAndToleratesNulls) {
    startServerReplying({{"status", "ok"},
                         {"cpu_temp", nullptr},
                         {"fan0", 1800},
                         {"fan1", 1750},
                         {"battery_percent", 82},
                         {"cpu_sensor_verified", true}});
    auto status = makeClient().getStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, "ok");
    EXPECT_FALSE(status->cpu_temp);
    EXPECT_EQ(status->fan0, 1800);
    EXPECT_EQ(status->fan1, 1750);
    EXPECT_EQ(status->battery_percent, 82);

    // Replaces the server but keeps the client that makeClient() left in the fixture, so the same
    // client also has to work with the new server.
    server.reset();
    startServerReplying({{"cpu_temp", 51.5}, {"fan0", "1800"}});
    status = client->getStatus();
    ASSERT_TRUE(status);
    // Reading the status over the connection is lenient: a missing status becomes "error", and
    // fan0 sent as a string is dropped while cpu_temp beside it survives.
    EXPECT_EQ(status->status, "error");
    EXPECT_EQ(status->cpu_temp, 51.5);
    EXPECT_FALSE(status->fan0);
}

TEST(DaemonStatusRecord, RoundTripsUnderItsFieldNames) {
    // The values are positional: the nullopt is fan1 and 90 is the battery percent. The empty
    // field must be left out of the JSON, not written as null.
    controlcore::DaemonStatus status{"ok", 48.5, 1200, std::nullopt, 90};
    const json encoded = status.toJson();
    EXPECT_EQ(encoded, (json{{"status", "ok"}, {"cpu_temp", 48.5}, {"fan0", 1200}, {"battery_percent", 90}}));
    EXPECT_EQ(controlcore::DaemonStatus::fromJson(encoded), status);
    // Unlike getStatus(), fromJson is strict: a record without a status, or with one field of the
    // wrong type, is refused as a whole.
    EXPECT_FALSE(controlcore::DaemonStatus::fromJson(json{{"fan0", 1}}));
    EXPECT_FALSE(controlcore::DaemonStatus::fromJson(json{{"status", "ok"}, {"fan0", "fast"}}));
}

TEST(DaemonClientDecoding, DiskEjectReadback) {
    using Readback = controlcore::DiskEjectWarningReadback;
    using State = controlcore::DiskEjectWarningState;
    struct Case {
        std::optional<json> reply;
        Readback expected;
    };
    // The first row leaves out restart_required and still expects both flags true, so a missing
    // value reads as true. The number 1 is not accepted for a boolean. An error passes on its own
    // code if it has one and otherwise falls back to invalid_readback, which stays distinct from
    // daemon_unavailable for no reply.
    const Case cases[] = {
        {json{{"status", "ok"}, {"suppressed", true}}, {State{true, true}, std::nullopt}},
        {json{{"status", "ok"}, {"suppressed", false}, {"restart_required", false}},
         {State{false, false}, std::nullopt}},
        {json{{"status", "ok"}, {"suppressed", 1}}, {std::nullopt, "invalid_readback"}},
        {json{{"status", "error"}, {"code", "ERR_DISK_WARNING_PREFERENCE_READ"}},
         {std::nullopt, "ERR_DISK_WARNING_PREFERENCE_READ"}},
        {json{{"status", "error"}}, {std::nullopt, "invalid_readback"}},
        {std::nullopt, {std::nullopt, "daemon_unavailable"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DaemonClient::decodeDiskEjectWarningReadback(c.reply), c.expected)
            << (c.reply ? c.reply->dump() : "<absent>");
}

TEST(DaemonClientDecoding, SleepApplyResult) {
    using Result = controlcore::SleepRuntimeApplyResult;
    struct Case {
        std::optional<json> reply;
        Result expected;
    };
    // The last flag tells whether the reply could be relied on for the state, so it is true even
    // for a well-formed error. Both enabled fields must be present as booleans: in the fourth row
    // requested_enabled is 1, so the whole reply is rejected and effective_enabled is not used
    // although it is valid.
    const Case cases[] = {
        {json{{"status", "ok"}, {"requested_enabled", true}, {"effective_enabled", true}},
         {true, true, true, false, std::nullopt, true}},
        {json{{"status", "error"},
              {"code", "ERR_SYSTEM_SLEEP_APPLY_FAILED"},
              {"requested_enabled", true},
              {"effective_enabled", false},
              {"low_battery_vanilla_active", true}},
         {false, true, false, true, "ERR_SYSTEM_SLEEP_APPLY_FAILED", true}},
        {json{{"status", "ok"}}, {false, true, false, false, "ERR_INVALID_SLEEP_APPLY_RESPONSE", false}},
        {json{{"status", "ok"}, {"requested_enabled", 1}, {"effective_enabled", true}},
         {false, true, false, false, "ERR_INVALID_SLEEP_APPLY_RESPONSE", false}},
        {std::nullopt, {false, true, false, false, "ERR_INVALID_SLEEP_APPLY_RESPONSE", false}},
    };
    // The second argument is the value the caller asked for. It matches the true in second place
    // of the rows whose reply cannot be used.
    for (const auto& c : cases)
        EXPECT_EQ(DaemonClient::decodeSleepRuntimeApplyResult(c.reply, true), c.expected)
            << (c.reply ? c.reply->dump() : "<absent>");
}

}  // namespace
}  // namespace quillmar::testing
