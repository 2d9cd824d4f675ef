/*
 * Checks the functions that turn daemon results into replies and request JSON into usable values,
 * calling them directly without a running service. The first half covers replies: encoding with a
 * fixed fallback, the power policy status, error codes and the files of a diagnostic bundle, along
 * with finding the process at the other end of a socket. The second half covers input: reading
 * numbers, forcing fan curves into five points and filling in fleet devices. Most tests are tables
 * of inputs and expected results, and the curve rules are also checked on random input.
 */
#include "daemon/service/IPCManager.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "daemon/policy/PowerPolicyState.h"
#include "daemon/service/IPCReplies.h"
#include "daemon/service/IPCRequestValues.h"
#include "daemon/store/DiagnosticBundleOptions.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::service {
namespace {

using fancurve::CurvePoint;
using nlohmann::json;
using Shape = std::vector<std::pair<double, double>>;

std::vector<CurvePoint> points(const Shape& shape) {
    std::vector<CurvePoint> result;
    for (const auto& [temperature, fan] : shape) result.push_back(CurvePoint::make(temperature, fan));
    return result;
}

// Drops the point ids and keeps the coordinates. Normalised points get new ids, so curves can only
// be compared by value in this form.
Shape shapeOf(const std::vector<CurvePoint>& curve) {
    Shape result;
    for (const auto& p : curve) result.emplace_back(p.temperature, p.fanPercent);
    return result;
}

// --- Reply builders

TEST(IPCManagerReplies, JsonResponseIsCompactOrTheFixedFallback) {
    EXPECT_EQ(jsonResponse({{"status", "ok"}, {"fan0", 1200}}), R"({"fan0":1200,"status":"ok"})");

    // Spelled out here so that a change to the constant, which clients may receive as it is, shows
    // up as a failure.
    const std::string fallback = R"({"status":"error","message":"response encoding failed"})";
    EXPECT_EQ(kResponseEncodingFailed, fallback);
    // An array or a bare text would encode without trouble, but a reply must be an object. NaN and
    // infinity need a check of their own at any depth, because nlohmann::json would write them as
    // null. The bytes C3 28 are invalid since 28 cannot continue the sequence that C3 begins.
    const json notEncodable[] = {
        json::array({1, 2}),
        json("text"),
        json{{"status", "ok"}, {"cpu_temp", std::nan("")}},
        json{{"status", "ok"}, {"nested", {{"list", json::array({std::numeric_limits<double>::infinity()})}}}},
        json{{"status", "ok"}, {"name", std::string("\xC3\x28")}},  // not UTF-8
    };
    for (const auto& reply : notEncodable) EXPECT_EQ(jsonResponse(reply), fallback);
}

TEST(IPCManagerReplies, PowerPolicyStatusComesFromTheLastApply) {
    struct Case {
        json apply;
        std::string status;
    };
    // Only "partial" and "error" pass through. Any other status, a number, a missing key or a null
    // result gives "ok".
    const Case cases[] = {
        {{{"status", "partial"}}, "partial"},
        {{{"status", "error"}}, "error"},
        {{{"status", "applied"}}, "ok"},
        {{{"status", 5}}, "ok"},
        {json::object(), "ok"},
        {json(nullptr), "ok"},
    };
    // The state's own "stale" must be replaced in each case, while its other fields, such as the
    // battery level, are carried over.
    json state = {{"schema_version", "quillmar_power_policy_state.v1"}, {"status", "stale"}, {"battery_percent", 64}};
    for (const auto& c : cases) {
        json reply = policy::PowerPolicyState::responsePayload(state, c.apply);
        EXPECT_EQ(reply["status"], c.status) << c.apply.dump();
        EXPECT_EQ(reply["battery_percent"], 64);
        EXPECT_FALSE(reply.contains("message"));
    }
}

TEST(IPCManagerReplies, PowerPolicyMessageIsTheHelperFailureSummaryWhenItIsText) {
    json state = {{"status", "ok"}, {"message", "from state"}};
    // The summary replaces the message that the state already had.
    json withSummary = policy::PowerPolicyState::responsePayload(
        state, {{"status", "error"}, {"helper_failure_summary", "battery helper exited 2"}, {"fsm_state", "x"}});
    EXPECT_EQ(withSummary["message"], "battery helper exited 2");
    EXPECT_FALSE(withSummary.contains("fsm_state")) << "nothing else of the apply result is copied";

    // A summary that is not text is ignored, so the state's message stays.
    json numericSummary = policy::PowerPolicyState::responsePayload(state, {{"helper_failure_summary", 7}});
    EXPECT_EQ(numericSummary["message"], "from state");
}

TEST(IPCManagerReplies, PeerProcessIdComesFromTheKernel) {
    int pair[2];
    // Both ends belong to this process, so the peer of either one is the test itself and its
    // process id is known.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(IPCManager::peerProcessID(pair[0]), static_cast<std::int32_t>(::getpid()));
    ::close(pair[0]);
    ::close(pair[1]);

    // A pipe is an open descriptor but has no socket peer, and -1 is no descriptor at all. Both
    // must give an empty result rather than some process id.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_FALSE(IPCManager::peerProcessID(pipeEnds[0])) << "not a socket";
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    EXPECT_FALSE(IPCManager::peerProcessID(-1));
}

TEST(IPCManagerReplies, CloudAlertSettingsErrorsHaveTheirCodesAndKeys) {
    struct Case {
        CloudAlertSettingsError error;
        json expected;
    };
    // The interval error carries its limits as numbers and has no message. Failures to save or
    // delete the secret share the persistence code and differ in detail, where the system's text
    // follows the status only if there is one. A secret with invalid encoding gets the unknown
    // code and no detail.
    const Case cases[] = {
        {CloudAlertSettingsError::invalidUserId(),
         {{"status", "error"},
          {"code", "ERR_INVALID_USER_ID"},
          {"message",
           "user_id must be 1-128 characters when enabled and may contain letters, numbers, dot, underscore, at, "
           "colon, plus, or hyphen"}}},
        {CloudAlertSettingsError::invalidWebhookURL(),
         {{"status", "error"}, {"code", "ERR_INVALID_WEBHOOK_URL"}, {"message", "webhook_url must be an HTTPS URL"}}},
        {CloudAlertSettingsError::invalidInterval(),
         {{"status", "error"},
          {"code", "ERR_INVALID_HEARTBEAT_INTERVAL"},
          {"minimum_interval_seconds", 60},
          {"maximum_interval_seconds", 86400}}},
        {CloudAlertSettingsError::persistenceFailed("disk full"),
         {{"status", "error"},
          {"code", "ERR_CLOUD_ALERT_SETTINGS_PERSISTENCE"},
          {"message", "cloud alert settings persistence failed"},
          {"detail", "disk full"}}},
        // A webhook that could not be stored or removed was not saved either.
        {CloudAlertSettingsError::secretStoreFailed(KeychainSecretStoreError::saveFailed(-25293, "disk full")),
         {{"status", "error"},
          {"code", "ERR_CLOUD_ALERT_SETTINGS_PERSISTENCE"},
          {"message", "cloud alert settings persistence failed"},
          {"detail", "secret could not be saved (status -25293): disk full"}}},
        {CloudAlertSettingsError::secretStoreFailed(KeychainSecretStoreError::deleteFailed(-25293)),
         {{"status", "error"},
          {"code", "ERR_CLOUD_ALERT_SETTINGS_PERSISTENCE"},
          {"message", "cloud alert settings persistence failed"},
          {"detail", "secret could not be deleted (status -25293)"}}},
        {CloudAlertSettingsError::secretStoreFailed(KeychainSecretStoreError::invalidSecretEncoding()),
         {{"status", "error"},
          {"code", "ERR_CLOUD_ALERT_SETTINGS_UNKNOWN"},
          {"message", "cloud alert settings failed"}}},
    };
    // Whole objects are compared, so an extra or missing key fails as well; key order does not
    // matter after parsing.
    for (const auto& c : cases) EXPECT_EQ(json::parse(cloudAlertSettingsErrorResponse(c.error)), c.expected);

    // An exception of another type still gets a well-formed reply, under the unknown code.
    EXPECT_EQ(json::parse(cloudAlertSettingsErrorResponse(std::runtime_error("EIO")))["code"],
              "ERR_CLOUD_ALERT_SETTINGS_UNKNOWN");
}

TEST(IPCManagerReplies, LocalAlertQueueErrorsHaveTheirCodesAndKeys) {
    EXPECT_EQ(json::parse(cloudAlertQueueErrorResponse(store::CloudAlertQueueError::invalidAlert())),
              (json{{"status", "error"},
                    {"code", "ERR_INVALID_LOCAL_ALERT"},
                    {"message", "kind, severity, title, and message are required; title <= 160 and message <= 2000"}}));
    EXPECT_EQ(json::parse(cloudAlertQueueErrorResponse(store::CloudAlertQueueError::persistenceFailed("EROFS"))),
              (json{{"status", "error"},
                    {"code", "ERR_LOCAL_ALERT_QUEUE_PERSISTENCE"},
                    {"message", "local alert queue persistence failed"},
                    {"detail", "EROFS"}}));
    // The text of a foreign exception does not reach the client: the expected object has no detail
    // key.
    EXPECT_EQ(
        json::parse(cloudAlertQueueErrorResponse(std::runtime_error("?"))),
        (json{
            {"status", "error"}, {"code", "ERR_LOCAL_ALERT_QUEUE_UNKNOWN"}, {"message", "local alert queue failed"}}));
}

TEST(IPCManagerReplies, DiagnosticFilesFollowTheFlags) {
    const std::vector<std::string> base{"manifest.json",        "system_summary.json", "app_runtime.json",
                                        "policy_snapshot.json", "events.jsonl",        "permissions.json",
                                        "support_note.md",      "privacy_notice.txt"};
    // Works on a copy of the base list, so the cases do not affect each other. Vectors compare in
    // order, so the optional files must come last, with the process summary before the report
    // context.
    auto plus = [&](std::vector<std::string> extra) {
        auto files = base;
        files.insert(files.end(), extra.begin(), extra.end());
        return files;
    };
    EXPECT_EQ(store::DiagnosticBundleOptions::includedFiles(false, false), base);
    EXPECT_EQ(store::DiagnosticBundleOptions::includedFiles(true, false), plus({"process_summary.json"}));
    EXPECT_EQ(store::DiagnosticBundleOptions::includedFiles(false, true), plus({"report_context.json"}));
    EXPECT_EQ(store::DiagnosticBundleOptions::includedFiles(true, true),
              plus({"process_summary.json", "report_context.json"}));
}

// --- Request values

TEST(IPCManagerRequestValues, NumericReadsNumbersAndDecimalText) {
    struct Case {
        json value;
        std::optional<double> expected;
    };
    // Text must be a plain decimal number from its first to its last character. Blanks,
    // hexadecimal, "nan" and "inf" are refused although strtod would read them, and 1e999 is
    // refused because it overflows a double. Booleans are not numbers here. The largest 64-bit
    // value is rounded to the nearest double, as is the expected literal.
    const Case cases[] = {
        {42, 42.0},
        {42.5, 42.5},
        {"42.5", 42.5},
        {"-3", -3.0},
        {"+3", 3.0},
        {"1e2", 100.0},
        {".5", 0.5},
        {"5.", 5.0},
        {18446744073709551615ull, 18446744073709551615.0},
        {"42 43", std::nullopt},
        {"", std::nullopt},
        {" 42", std::nullopt},
        {"42abc", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {"1e999", std::nullopt},
        {".", std::nullopt},
        {json::array({1}), std::nullopt},
        {json(nullptr), std::nullopt},
        {true, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(numeric(c.value), c.expected) << c.value.dump();
}

// The rules build on each other: points are clamped and sorted, those at 0 or 100 degrees are
// dropped as ends, and the three coolest of the rest are kept. With fewer than three left, the
// balanced interior is used. Then temperatures are spaced, capped and the fan values kept from
// falling, between fixed ends of 0/0 and 100/100.
TEST(IPCManagerRequestValues, CurvesAreForcedIntoTheFivePointShape) {
    struct Case {
        const char* name;
        Shape requested;
        Shape expected;
    };
    const Shape balanced{{0, 0}, {45, 35}, {60, 55}, {78, 78}, {100, 100}};
    // For 50, 50 and 51 degrees the second point moves to 53 and the third to 56, three above the
    // one before, and the fan values 20 and 10 rise to the 40 before them. Hot points are capped
    // at 91, 94 and 97, which keeps the same spacing below 100. In the clamped case fan 150
    // becomes 100, lifts the 20 after it to 100, and the third stops at 99.
    const Case cases[] = {
        {"four points give the balanced shape", {{0, 0}, {30, 20}, {60, 60}, {100, 100}}, balanced},
        {"ends dropped, three lowest interior points kept",
         {{0, 10}, {20, 30}, {40, 50}, {60, 70}, {80, 90}, {100, 100}, {120, 100}},
         {{0, 0}, {20, 30}, {40, 50}, {60, 70}, {100, 100}}},
        {"temperatures pushed apart, fan never falls",
         {{0, 0}, {50, 40}, {50, 20}, {51, 10}, {100, 100}},
         {{0, 0}, {50, 40}, {53, 40}, {56, 40}, {100, 100}}},
        {"hot interior points capped",
         {{0, 0}, {95, 20}, {96, 30}, {99, 40}, {100, 100}},
         {{0, 0}, {91, 20}, {94, 30}, {97, 40}, {100, 100}}},
        {"third fan value at most 99",
         {{0, 0}, {40, 100}, {50, 100}, {60, 100}, {100, 100}},
         {{0, 0}, {40, 100}, {50, 100}, {60, 99}, {100, 100}}},
        {"out-of-range values clamped",
         {{-20, -5}, {30, 150}, {50, 20}, {70, 30}, {100, 100}},
         {{0, 0}, {30, 100}, {50, 100}, {70, 99}, {100, 100}}},
        {"too few interior points give the balanced interior",
         {{0, 0}, {50, 50}, {0, 10}, {100, 100}, {100, 90}},
         balanced},
        {"unsorted input is sorted",
         {{100, 100}, {70, 60}, {0, 0}, {30, 20}, {50, 40}},
         {{0, 0}, {30, 20}, {50, 40}, {70, 60}, {100, 100}}},
    };
    for (const auto& c : cases) EXPECT_EQ(shapeOf(normalizeCurvePoints(points(c.requested))), c.expected) << c.name;
}

TEST(IPCManagerRequestValues, ANotANumberTemperatureCountsAsZeroAndIsDropped) {
    const double nan = std::nan("");
    // NaN compares false with everything, so sorting by it would break the order that std::sort
    // relies on. Counted as 0 it is dropped with the ends, its fan value of 80 goes too, and the
    // three valid interior points remain.
    Shape requested{{0, 0}, {nan, 80}, {30, 20}, {50, 40}, {70, 60}, {100, 100}};
    EXPECT_EQ(shapeOf(normalizeCurvePoints(points(requested))),
              (Shape{{0, 0}, {30, 20}, {50, 40}, {70, 60}, {100, 100}}));
}

TEST(IPCManagerRequestValues, EveryNormalisedPointIsNew) {
    const auto& preset = fancurve::FanCurveSettings::defaultBalanced().points;
    // Empty input and the preset give the same balanced shape, so the ids show whether points were
    // made anew or copied along with the preset's id.
    auto first = normalizeCurvePoints({});
    auto second = normalizeCurvePoints(preset);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NE(first[i].id, preset[i].id);
        EXPECT_NE(first[i].id, second[i].id);
    }
}

TEST(IPCManagerRequestValues, AnyRequestedCurveComesBackInTheDaemonShape) {
    // The fixed seed repeats the same inputs on each run with the same library, so a failure can
    // be reproduced.
    std::mt19937 random(20260923);
    // Reaches 30 beyond both ends of 0 to 100, so clamping and dropping are exercised; the count
    // from 0 to 9 includes empty and too short curves.
    std::uniform_real_distribution<double> value(-30, 130);
    std::uniform_int_distribution<int> count(0, 9);
    for (int round = 0; round < 2000; ++round) {
        std::vector<CurvePoint> requested;
        // The number of points is drawn once per round. C++ leaves open which of the two value
        // calls runs first, but both use the same range and the checks hold either way.
        for (int i = count(random); i > 0; --i) requested.push_back(CurvePoint::make(value(random), value(random)));
        Shape curve = shapeOf(normalizeCurvePoints(requested));
        // Guards the indexing below; a wrong size ends the whole test, not just this round.
        ASSERT_EQ(curve.size(), 5u);
        EXPECT_EQ(curve.front(), std::make_pair(0.0, 0.0));
        EXPECT_EQ(curve.back(), std::make_pair(100.0, 100.0));
        for (std::size_t i = 1; i <= 3; ++i) {
            // For the first interior point the neighbour is the fixed 0, so it can never lie below
            // 3 degrees.
            EXPECT_GE(curve[i].first, curve[i - 1].first + 3);
            // Works out to 91, 94 and 97 for the three interior points.
            EXPECT_LE(curve[i].first, 88.0 + 3.0 * static_cast<double>(i));
            const double cap = i == 3 ? 99.0 : 100.0;
            // The cap is applied after the rule that fan values do not fall. If the second point
            // is at 100, the third is 99 and so lower, which a plain comparison with the point
            // before would reject.
            EXPECT_GE(curve[i].second, std::min(curve[i - 1].second, cap));
            EXPECT_LE(curve[i].second, cap);
        }
    }
}

TEST(IPCManagerRequestValues, FleetDevicesTakeDefaultsForMissingOrMistypedKeys) {
    // A mistyped display_name does not end the search: displayName is tried next. The text "false"
    // is not a boolean, so enabled keeps its default of true, and the unknown key is ignored.
    store::FleetDeviceSetting named = decodeFleetDevice({{"id", "render-1"},
                                                         {"display_name", 5},
                                                         {"displayName", "Studio Render"},
                                                         {"address", " 10.0.0.2 "},
                                                         {"enabled", "false"},
                                                         {"role", "render"},
                                                         {"extra", true}});
    EXPECT_EQ(named.id, "render-1");
    EXPECT_EQ(named.displayName, "Studio Render");
    EXPECT_EQ(named.address, " 10.0.0.2 ") << "taken as given; the store trims";
    EXPECT_TRUE(named.enabled);
    EXPECT_EQ(named.role, "render");

    // When both spellings hold text, display_name wins. A real boolean false is obeyed.
    store::FleetDeviceSetting snake =
        decodeFleetDevice({{"display_name", "A"}, {"displayName", "B"}, {"enabled", false}});
    EXPECT_EQ(snake.displayName, "A");
    EXPECT_FALSE(snake.enabled);

    // A numeric id is not converted to text; it is replaced by a generated UUID, as is a missing
    // one. Requests that are not objects at all give the same default device instead of an error,
    // with role left unset rather than empty.
    for (const json& request : {json{{"id", 42}}, json::object(), json("device"), json(nullptr)}) {
        store::FleetDeviceSetting device = decodeFleetDevice(request);
        EXPECT_TRUE(shared::Uuid::parse(device.id)) << request.dump();
        EXPECT_EQ(device.displayName, "Quillmar device");
        EXPECT_EQ(device.address, "");
        EXPECT_TRUE(device.enabled);
        EXPECT_FALSE(device.role);
    }
}

}  // namespace
}  // namespace quillmar::service
