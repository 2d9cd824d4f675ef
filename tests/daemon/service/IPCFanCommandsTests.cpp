/*
 * Sends fan commands as JSON requests and checks the reply together with the effects behind it:
 * writes to the fan hardware double, the policy's curves and switches, the settings file and the
 * log. The rig supplies the shared state, and a test bends it (a missing temperature, a failing
 * write, a narrower fan range) before it sends the next request. Requests within a test build on
 * each other, so their order matters. Where the exact reply text counts, the test compares raw
 * strings; elsewhere it compares parsed JSON, for which key order is irrelevant.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/service/IPCCommandTestRig.h"
#include "tests/support/FullDisk.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture object for each test, so failures, ranges or suspensions set on
// the rig's members in one test need no undoing at its end.
struct FanCommands : ::testing::Test, IPCCommandRig {};

constexpr const char* kOK = R"({"status":"ok"})";
// The keys stand in alphabetical order, the order in which nlohmann::json writes an object by
// default. The comparison is on text, so another order would fail even with the same values.
constexpr const char* kIncomplete =
    R"({"code":"ERR_FAN_WRITE_INCOMPLETE","message":"the hardware did not confirm the fan write","status":"error"})";

// These refusals put status before message, which a dumped json object would not do. Clients see
// this exact text, so building the replies through json would change it.
TEST_F(FanCommands, DirectCommandsRefuseMalformedRequestsWithTheirLiterals) {
    struct Case {
        const char* request;
        const char* reply;
    };
    // A value of the wrong type counts as missing, and so do a fractional index and an rpm of
    // 1e300. With two fans, index 2 and index -1 are out of bounds, and set_fan_rpm reports a bad
    // index with the same words as a bad rpm. In a points array a single element that is not an
    // object, here the 3, refuses the whole request.
    const Case cases[] = {
        {R"({"cmd":"set_fan_mode","index":0})", R"({"status":"error","message":"missing mode or index"})"},
        {R"({"cmd":"set_fan_mode","mode":"manual","index":"0"})",
         R"({"status":"error","message":"missing mode or index"})"},
        {R"({"cmd":"set_fan_mode","mode":1,"index":0})", R"({"status":"error","message":"missing mode or index"})"},
        {R"({"cmd":"set_fan_mode","mode":"manual","index":0.5})",
         R"({"status":"error","message":"missing mode or index"})"},
        {R"({"cmd":"set_fan_mode","mode":"manual","index":2})",
         R"({"status":"error","message":"fan index out of bounds"})"},
        {R"({"cmd":"set_fan_mode","mode":"manual","index":-1})",
         R"({"status":"error","message":"fan index out of bounds"})"},
        {R"({"cmd":"set_fan_rpm","rpm":"2000","index":0})", R"({"status":"error","message":"missing rpm or index"})"},
        {R"({"cmd":"set_fan_rpm","rpm":2000})", R"({"status":"error","message":"missing rpm or index"})"},
        {R"({"cmd":"set_fan_rpm","rpm":1e300,"index":0})", R"({"status":"error","message":"missing rpm or index"})"},
        {R"({"cmd":"set_fan_rpm","rpm":2000,"index":2})", R"({"status":"error","message":"fan rpm out of bounds"})"},
        {R"({"cmd":"set_fan_rpm","rpm":2000,"index":-1})", R"({"status":"error","message":"fan rpm out of bounds"})"},
        {R"({"cmd":"set_fan_rpm","rpm":10001,"index":0})", R"({"status":"error","message":"fan rpm out of bounds"})"},
        {R"({"cmd":"set_fan_rpm","rpm":-1,"index":0})", R"({"status":"error","message":"fan rpm out of bounds"})"},
        {R"({"cmd":"set_fan_curve"})", R"({"status":"error","message":"missing points array"})"},
        {R"({"cmd":"set_fan_curve","points":{"temp":50,"fan":50}})",
         R"({"status":"error","message":"missing points array"})"},
        {R"({"cmd":"set_fan_curve","points":[{"temp":50,"fan":50},3]})",
         R"({"status":"error","message":"missing points array"})"},
        {R"({"cmd":"set_fan_config","mode":true})", R"({"status":"error","message":"missing mode"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sendRaw(c.request, productionApp), c.reply) << c.request;
    }
    // One check after the loop covers every row: no refused request may have written to a fan.
    EXPECT_TRUE(smc.writes.empty());
}

TEST_F(FanCommands, SetFanModeTakesOnlyExactlyManualAsManual) {
    // Fan 1 is used here so that fan 0 is still untouched when its write is made to fail below.
    // Taking manual control must also leave the app with a valid lease.
    EXPECT_EQ(sendRaw(R"({"cmd":"set_fan_mode","mode":"manual","index":1})", productionApp), kOK);
    EXPECT_TRUE(smc.manual[1]);
    EXPECT_TRUE(engine->hasValidAppLease());

    // The capital M does not make the request an error: it is accepted and switches the fan out of
    // manual. The index 1.0 passes as a whole number, while 0.5 is refused.
    EXPECT_EQ(sendRaw(R"({"cmd":"set_fan_mode","mode":"Manual","index":1.0})", productionApp), kOK);
    EXPECT_FALSE(smc.manual[1]);

    // The key is the kind of write followed by the fan index, so only the mode write of fan 0
    // fails.
    smc.failing.insert("mode0");
    EXPECT_EQ(sendRaw(R"({"cmd":"set_fan_mode","mode":"manual","index":0})", productionApp), kIncomplete);
}

// A direct write that is not carried out says why: the app tells a refusal from a write the
// hardware left unconfirmed.
TEST_F(FanCommands, AnUncommittedDirectWriteNamesItsReason) {
    cpuTemp.reset();
    EXPECT_EQ(json::parse(sendRaw(R"({"cmd":"set_fan_rpm","rpm":3000,"index":0})", productionApp))["code"],
              "ERR_CPU_SENSOR_UNVERIFIED");
    // With the temperature back, the suspension is the one remaining reason to refuse, so the
    // second code cannot come from the sensor check.
    cpuTemp = 50.0;
    arbitrator.suspend("test");
    EXPECT_EQ(json::parse(sendRaw(R"({"cmd":"set_fan_mode","mode":"manual","index":1})", productionApp))["code"],
              "ERR_FAN_WRITES_SUSPENDED");
    // Neither refusal reached the hardware, which is what sets them apart from an incomplete
    // write.
    EXPECT_TRUE(smc.writes.empty());
}

TEST_F(FanCommands, SetFanRPMKeepsToTheWireBoundsAndTheFansOwnRange) {
    // Both ends of the general 0 to 10000 limit are accepted while the test has set no narrower
    // range for the fans.
    EXPECT_EQ(sendRaw(R"({"cmd":"set_fan_rpm","rpm":0,"index":0})", productionApp), kOK);
    EXPECT_EQ(sendRaw(R"({"cmd":"set_fan_rpm","rpm":10000,"index":1})", productionApp), kOK);
    EXPECT_EQ(smc.targetRPM[1], 10000);

    smc.ranges[0] = {1200, 6000};
    smc.ranges[1] = {1200, 6000};
    // The two accepted requests above left writes behind; without clearing them the empty check
    // after the loop would fail.
    smc.writes.clear();
    // 1199 and 6001 miss the fan's range by one. 0 and 10000 pass the general limit, as shown
    // above, so here only the range of fan 0 can refuse them.
    for (const char* rpm : {"0", "1199", "6001", "10000"}) {
        EXPECT_EQ(sendRaw(std::string(R"({"cmd":"set_fan_rpm","index":0,"rpm":)") + rpm + "}", productionApp),
                  R"({"status":"error","message":"fan rpm out of bounds"})")
            << rpm;
    }
    EXPECT_TRUE(smc.writes.empty());
    // Both ends of the range belong to it: 1200 and 6000 are written.
    EXPECT_EQ(sendRaw(R"({"cmd":"set_fan_rpm","rpm":1200,"index":0})", productionApp), kOK);
    EXPECT_EQ(sendRaw(R"({"cmd":"set_fan_rpm","rpm":6000,"index":0})", productionApp), kOK);
    EXPECT_EQ(smc.targetRPM[0], 6000);

    // 3000 lies within the range, so the error that follows comes from the failed write and not
    // from a bounds check.
    smc.failing.insert("rpm0");
    EXPECT_EQ(sendRaw(R"({"cmd":"set_fan_rpm","rpm":3000,"index":0})", productionApp), kIncomplete);
}

TEST_F(FanCommands, SetFanCurveDecodesAndNormalisesPoints) {
    // Text temperatures count, points missing a value are dropped, and with more than three
    // interior points only the first three by temperature survive.
    EXPECT_EQ(sendRaw(R"({"cmd":"set_fan_curve","preset_name":"Quiet","points":[
        {"temp":"55","fan":40},{"temp":55},{"temp":70,"fan":60},{"temp":40,"fan":20},
        {"temp":80,"fan":90},{"temp":0,"fan":0},{"temp":100,"fan":100}]})",
                      productionApp),
              kOK);
    const auto curve = policy().currentCurve;
    EXPECT_EQ(curve.name, "Quiet");
    // Stops the test on a wrong size, because the loop below indexes five points.
    ASSERT_EQ(curve.points.size(), 5u);
    // Of the seven points sent, the one without a fan value goes. The interior is then 40, 55, 70
    // and 80 in order of temperature, and 80 is the fourth, so it is cut. The ends are 0/0 and
    // 100/100.
    const std::pair<double, double> expected[] = {{0, 0}, {40, 20}, {55, 40}, {70, 60}, {100, 100}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(curve.points[i].temperature, expected[i].first) << i;
        EXPECT_DOUBLE_EQ(curve.points[i].fanPercent, expected[i].second) << i;
    }

    // All malformed: still a five-point curve, of the balanced shape, under the default name.
    EXPECT_EQ(sendRaw(R"({"cmd":"set_fan_curve","points":[{"t":1},{"temp":null,"fan":2}]})", productionApp), kOK);
    const auto fallback = policy().currentCurve;
    EXPECT_EQ(fallback.name, "custom_ipc");
    const auto& balanced = fancurve::FanCurveSettings::defaultBalanced().points;
    ASSERT_EQ(fallback.points.size(), balanced.size());
    for (std::size_t i = 0; i < balanced.size(); ++i) {
        EXPECT_DOUBLE_EQ(fallback.points[i].temperature, balanced[i].temperature);
    }
}

TEST_F(FanCommands, SetFanConfigStoresModeCurvesAndPersists) {
    // The mode is matched without regard to case, and llm_integration sets the smart preset switch
    // when smart_app_preset is absent.
    EXPECT_EQ(sendRaw(R"({"cmd":"set_fan_config","mode":"Manual Curve","llm_integration":true,"unified":false})",
                      productionApp),
              kOK);
    auto config = policy();
    EXPECT_TRUE(config.fanPolicyEnabled);
    EXPECT_TRUE(config.smartAppPresetEnabled);
    EXPECT_FALSE(config.isUnifiedFanControl);
    // Without points both curves are the balanced preset under its own name.
    EXPECT_EQ(config.currentCurve.name, fancurve::FanCurveSettings::defaultBalanced().name);
    EXPECT_EQ(config.currentCurveRight.name, fancurve::FanCurveSettings::defaultBalanced().name);

    EXPECT_EQ(sendRaw(R"({"cmd":"set_fan_config","mode":"manual","smart_app_preset":false,"llm_integration":true,
        "left_points":[{"temp":30,"fan":10},{"temp":50,"fan":30},{"temp":70,"fan":60},{"temp":0,"fan":0},{"temp":100,"fan":100}]})",
                      productionApp),
              kOK);
    // config is a copy, so it has to be fetched again after each request. Leaving out unified
    // turns it back on, although the previous request had switched it off, and the right curve
    // then follows the left one.
    config = policy();
    EXPECT_FALSE(config.smartAppPresetEnabled) << "smart_app_preset wins over llm_integration";
    EXPECT_TRUE(config.isUnifiedFanControl);
    EXPECT_EQ(config.currentCurve.name, "left_ipc");
    EXPECT_EQ(config.currentCurveRight, config.currentCurve);
    EXPECT_EQ(config.currentPresetName, "left_ipc");

    // Reads back through the settings store, which shows that the change was saved and not just
    // held by the policy. The request said "manual", but the stored mode is the full "manual
    // curve".
    const auto stored = settings.loadResult();
    ASSERT_TRUE(stored.settings().has_value()) << stored.statusText();
    EXPECT_EQ(stored.settings()->fan.mode, "manual curve");

    EXPECT_EQ(sendRaw(R"({"cmd":"set_fan_config","mode":"auto"})", productionApp), kOK);
    EXPECT_FALSE(policy().fanPolicyEnabled);
}

TEST_F(FanCommands, SmartTargetsAndSurvivalValuesAreFilteredAndClamped) {
    // A target is kept when it is a number above 0 and at most 120: 120 stays, while 0 and 121 are
    // dropped rather than clamped. The text "70" is dropped too, unlike the text temperatures of a
    // curve. The reply lists what was kept.
    EXPECT_EQ(send({{"cmd", "set_smart_target_config"},
                    {"targets", {{"a", 0}, {"b", 120}, {"c", 121}, {"d", 65.5}, {"e", "70"}, {"f", nullptr}}}}),
              (json{{"status", "ok"}, {"targets", {{"b", 120.0}, {"d", 65.5}}}}));
    EXPECT_EQ(policy().smartTargetConfig.targets, (std::map<std::string, double>{{"b", 120.0}, {"d", 65.5}}));
    EXPECT_EQ(send({{"cmd", "set_smart_target_config"}, {"targets", json::array({1, 2})}})["targets"], json::object());

    struct Case {
        json request;
        bool enabled;
        double threshold, cooldown;
    };
    // The threshold is held to 80 to 110 first, then the cooldown target to between 60 and one
    // below that result: 200 and 150 become 110 and 109. Missing or mistyped values fall back to
    // false, 95 and 85, so a threshold of 50 alone gives 80 and pulls the default 85 down to 79.
    // The number 1 counts as true, the text "yes" does not.
    const Case cases[] = {
        {{{"enabled", true}, {"threshold", 200}, {"cooldown_target", 150}}, true, 110, 109},
        {{{"threshold", 50}}, false, 80, 79},
        {{{"enabled", 1}, {"cooldown_target", 10}}, true, 95, 60},
        {{{"enabled", "yes"}, {"threshold", "100"}, {"cooldown_target", json::array()}}, false, 95, 85},
    };
    // Each case is copied because the command name is added to its request.
    for (auto c : cases) {
        c.request["cmd"] = "set_survival_throttling";
        EXPECT_EQ(
            send(c.request),
            (json{
                {"status", "ok"}, {"enabled", c.enabled}, {"threshold", c.threshold}, {"cooldown_target", c.cooldown}}))
            << c.request;
        const auto stored = policy().survivalThrottlingConfig;
        EXPECT_EQ(stored.enabled, c.enabled);
        EXPECT_DOUBLE_EQ(stored.threshold, c.threshold);
        EXPECT_DOUBLE_EQ(stored.cooldownTarget, c.cooldown);
    }
}

TEST_F(FanCommands, RefusedBeforeTheHandlerForCallersAndHardwareThatMayNot) {
    EXPECT_EQ(send({{"cmd", "set_fan_rpm"}, {"rpm", 2000}, {"index", 0}}, unsignedOwner)["code"],
              "ERR_RUNTIME_CALLER_UNAUTHORIZED");
    // The debug app may send fan commands, but only while it owns the runtime.
    EXPECT_EQ(send({{"cmd", "set_fan_rpm"}, {"rpm", 2000}, {"index", 0}}, debugApp)["code"],
              "ERR_RUNTIME_OWNERSHIP_CONFLICT");

    // Switched off only after the caller checks, so that the two codes above cannot be mixed up
    // with missing hardware support.
    capabilities.supportsSMCFanControl = false;
    EXPECT_EQ(send({{"cmd", "set_fan_mode"}, {"mode", "manual"}, {"index", 0}}),
              (json{{"status", "error"},
                    {"code", "ERR_HARDWARE_UNSUPPORTED"},
                    {"message", "Fan control is not supported on this Mac."},
                    {"scram_allowed", true}}));
    EXPECT_TRUE(smc.writes.empty());
}

// With the disk full the change still reaches the policy, but the reply says that it was
// not saved, so the app does not take it for stored.
TEST_F(FanCommands, AFanChangeThatCouldNotBeSavedIsAnsweredAsSuch) {
    // Saves a known state while the disk still has room. It leaves the fan policy off, so finding
    // it on at the end proves that an unsaved change took effect.
    ASSERT_EQ(sendRaw(R"({"cmd":"set_fan_config","mode":"auto"})", productionApp), kOK);
    const std::string before = folder.read("settings.json");
    for (const json& request : {json{{"cmd", "set_fan_config"},
                                     {"mode", "manual curve"},
                                     {"preset_name", "Unsaved"},
                                     {"left_points", {{{"temp", 40}, {"fan", 30}}, {{"temp", 80}, {"fan", 90}}}}},
                                json{{"cmd", "set_fan_curve"},
                                     {"preset_name", "Unsaved curve"},
                                     {"points", {{{"temp", 40}, {"fan", 35}}, {{"temp", 80}, {"fan", 95}}}}}}) {
        json reply;
        {
            // Lives only for this inner block, so the checks and the file read below run after it
            // is gone.
            FullDisk full;
            reply = send(request);
        }
        EXPECT_EQ(reply["status"], "error") << request;
        EXPECT_EQ(reply["code"], "ERR_USER_SETTINGS_PERSISTENCE") << request;
        EXPECT_EQ(reply["message"], "user settings persistence failed") << request;
        EXPECT_TRUE(reply["detail"].is_string()) << request;
    }
    EXPECT_TRUE(policy().fanPolicyEnabled);
    // The name comes from the second request, so a failed save does not keep a later change from
    // being applied.
    EXPECT_EQ(policy().currentPresetName, "Unsaved curve");
    // The file must match its earlier contents exactly: a failed save may neither truncate it nor
    // leave part of the new settings in it.
    EXPECT_EQ(folder.read("settings.json"), before);
    EXPECT_TRUE(console.contains("PolicyEngine: User settings persist failed: update_fan_config"));
    EXPECT_TRUE(console.contains("PolicyEngine: User settings persist failed: update_primary_fan_curve"));
}

}  // namespace
}  // namespace quillmar::testing
