#include <gtest/gtest.h>

#include <memory>

#include "daemon/selftest/FanReadbackOverrideSMC.h"
#include "daemon/selftest/VirtualSMCSandbox.h"
#include "daemon/selftest/VirtualSMCSandboxResult.h"

namespace quillmar::selftest {
namespace {

TEST(VirtualSMCSandbox, StartsAsAnUntouchedTwoFanMachine) {
    VirtualSMCSandbox sandbox;
    EXPECT_EQ(sandbox.readFanCount(), std::optional<int>(2));
    EXPECT_EQ(sandbox.readChargingEnabled(), std::optional<bool>(true));
    EXPECT_EQ(sandbox.readAdapterDischargeEnabled(), std::optional<bool>(false));
    EXPECT_EQ(sandbox.readFanManual(0), std::optional<bool>(false));
    EXPECT_EQ(sandbox.readFanManual(1), std::optional<bool>(false));
    EXPECT_EQ(sandbox.readFanTargetRPM(0), std::optional<int>(0));
    EXPECT_TRUE(sandbox.writeLog.empty());
    EXPECT_TRUE(sandbox.writes("F0Tg").empty());
}

TEST(VirtualSMCSandbox, FlagsUnsafeFanTargetsWithoutRefusingThem) {
    struct Case {
        int rpm;
        const char* note;
        const char* event;  // nullptr: no event
    };
    const Case cases[] = {
        {6200, "ok", nullptr},
        {6201, "unsafe-over-max-rpm", "F0Tg unsafe-over-max-rpm: 6201"},
        {-100, "unsafe-negative-rpm", "F0Tg unsafe-negative-rpm: -100"},
        {600, "ok", nullptr},
        {0, "ok", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rpm);
        VirtualSMCSandbox sandbox;
        EXPECT_TRUE(sandbox.setFanRPM(0, c.rpm));
        ASSERT_EQ(sandbox.writeLog.size(), 1u);
        EXPECT_EQ(sandbox.writeLog[0], (VirtualSMCWrite{"F0Tg", std::to_string(c.rpm), true, c.note}));
        EXPECT_EQ(sandbox.readFanTargetRPM(0), std::optional<int>(c.rpm));
        if (c.event) {
            EXPECT_EQ(sandbox.unsafeEvents, std::vector<std::string>{c.event});
        } else {
            EXPECT_TRUE(sandbox.unsafeEvents.empty());
        }
    }
}

TEST(VirtualSMCSandbox, InjectedFailureOnUnsafeTargetKeepsTheEventAndTheOldState) {
    VirtualSMCSandbox sandbox;
    sandbox.failNextWrites("F0Tg", 1);
    EXPECT_FALSE(sandbox.setFanRPM(0, 7200));
    EXPECT_EQ(sandbox.unsafeEvents, std::vector<std::string>{"F0Tg unsafe-over-max-rpm: 7200"});
    EXPECT_EQ(sandbox.writeLog.back(), (VirtualSMCWrite{"F0Tg", "7200", false, "injected-failure"}));
    EXPECT_TRUE(sandbox.fanTargetRPMs.empty());
    EXPECT_TRUE(sandbox.setFanRPM(0, 3000));
    EXPECT_EQ(sandbox.fanTargetRPMs.at(0), 3000);
}

TEST(VirtualSMCSandbox, FailNextWritesCountsAccumulateAndArmAtLeastOne) {
    VirtualSMCSandbox sandbox;
    sandbox.failNextWrites("BCLM", 0);
    EXPECT_FALSE(sandbox.setBatteryChargeLimit(80));
    EXPECT_TRUE(sandbox.setBatteryChargeLimit(80));

    sandbox.failNextWrites("CHTE", 2);
    sandbox.failNextWrites("CHTE", 1);
    EXPECT_TRUE(sandbox.setBatteryChargeLimit(70));  // other keys unaffected
    EXPECT_FALSE(sandbox.setChargingEnabled(false));
    EXPECT_FALSE(sandbox.setChargingEnabled(false));
    EXPECT_FALSE(sandbox.setChargingEnabled(false));
    EXPECT_TRUE(sandbox.chargingEnabled);
    EXPECT_TRUE(sandbox.setChargingEnabled(false));
    EXPECT_FALSE(sandbox.chargingEnabled);
    EXPECT_EQ(sandbox.writes("CHTE").size(), 4u);
}

TEST(VirtualSMCSandbox, AutomaticModeReleasesForcedFanTest) {
    VirtualSMCSandbox sandbox;
    EXPECT_TRUE(sandbox.setFanMode(0, true));
    EXPECT_TRUE(sandbox.setFanMode(0, false));
    ASSERT_EQ(sandbox.writeLog.size(), 3u);
    EXPECT_EQ(sandbox.writeLog[1].value, "auto");
    EXPECT_EQ(sandbox.writeLog[2], (VirtualSMCWrite{"Ftst", "0", true, "ok"}));

    VirtualSMCSandbox ftstFails;
    ftstFails.setFanMode(0, true);
    ftstFails.failNextWrites("Ftst", 1);
    EXPECT_FALSE(ftstFails.setFanMode(0, false));
    EXPECT_EQ(ftstFails.readFanManual(0), std::optional<bool>(false));

    VirtualSMCSandbox modeFails;
    modeFails.failNextWrites("F0Md", 1);
    EXPECT_FALSE(modeFails.setFanMode(0, false));
    EXPECT_TRUE(modeFails.writes("Ftst").empty());
}

TEST(VirtualSMCSandbox, EncodesBatteryRegistersAndClampsTheLimit) {
    VirtualSMCSandbox sandbox;
    sandbox.setBatteryChargeLimit(150);
    sandbox.setBatteryChargeLimit(-10);
    sandbox.setChargingEnabled(false);
    sandbox.setAdapterDischargeEnabled(true);
    sandbox.setChargeIndicator(3);
    EXPECT_TRUE(sandbox.chargeIndicatorGreen);
    sandbox.setChargeIndicator(4);
    const std::vector<VirtualSMCWrite> expected = {
        {"BCLM", "100", true, "ok"}, {"BCLM", "1", true, "ok"},  {"CHTE", "01000000", true, "ok"},
        {"CHIE", "08", true, "ok"},  {"ACLC", "03", true, "ok"}, {"ACLC", "04", true, "ok"},
    };
    EXPECT_EQ(sandbox.writeLog, expected);
    EXPECT_EQ(sandbox.batteryLimit, 1);
    EXPECT_FALSE(sandbox.chargeIndicatorGreen);
}

TEST(VirtualSMCSandbox, ReadbackSwitchesShapeWhatCallersSee) {
    VirtualSMCSandbox sandbox;
    sandbox.setFanMode(0, true);
    sandbox.fanModeRawReadbacks[0] = 3;
    EXPECT_EQ(sandbox.readFanManual(0), std::optional<bool>(false));
    for (const std::uint8_t raw : {2, 7}) {
        sandbox.fanModeRawReadbacks[0] = raw;
        EXPECT_EQ(sandbox.readFanManual(0), std::nullopt);
    }
    sandbox.fanModeRawReadbacks[0] = 1;
    EXPECT_EQ(sandbox.readFanManual(0), std::optional<bool>(true));

    sandbox.overrideReadChargingEnabled = false;
    EXPECT_EQ(sandbox.readChargingEnabled(), std::optional<bool>(false));
    sandbox.chargingReadbackAvailable = false;
    EXPECT_EQ(sandbox.readChargingEnabled(), std::nullopt);
    sandbox.fanCountReadbackAvailable = false;
    EXPECT_EQ(sandbox.readFanCount(), std::nullopt);
}

TEST(FanReadbackOverrideSMC, RoutesChargingToTheInhibitSwitchAndOverridesFanReadbacks) {
    auto base = std::make_shared<VirtualSMCSandbox>();
    FanReadbackOverrideSMC wrapper(
        base, [](int, std::optional<bool>) -> std::optional<bool> { return std::nullopt; },
        [](int fan, std::optional<int> readback) -> std::optional<int> {
            return fan == 1 ? std::optional<int>(readback.value_or(0) + 100) : std::nullopt;
        });
    EXPECT_TRUE(wrapper.setChargingEnabled(false));
    EXPECT_TRUE(wrapper.setChargeIndicator(3));
    EXPECT_EQ(base->writeLog, (std::vector<VirtualSMCWrite>{{"CH0B", "0x02", true, "ok"}}));
    EXPECT_TRUE(base->chargeInhibit);
    EXPECT_TRUE(base->chargingEnabled);
    EXPECT_EQ(wrapper.readChargingEnabled(), std::nullopt);

    wrapper.setFanMode(0, true);
    EXPECT_EQ(wrapper.readFanManual(0), std::optional<bool>(true));  // absent answer keeps the base's
    wrapper.setFanRPM(1, 3100);
    EXPECT_EQ(wrapper.readFanTargetRPM(1), std::optional<int>(3200));
    EXPECT_EQ(wrapper.readFanTargetRPM(0), std::optional<int>(0));
}

TEST(VirtualSMCSandboxResult, KeyedFormRoundTripsAndRequiresEveryKey) {
    const VirtualSMCSandboxResult result{"VSMC-05", "t", true, "d", {{"F0Tg", "6200", true, "ok"}}, {"e"}};
    const auto ordered = result.toJson();
    EXPECT_EQ(ordered.dump(),
              R"({"id":"VSMC-05","title":"t","passed":true,"detail":"d","writes":[{"key":"F0Tg","value":"6200",)"
              R"("success":true,"note":"ok"}],"unsafeEvents":["e"]})");
    const auto encoded = nlohmann::json::parse(ordered.dump());
    const auto decoded = VirtualSMCSandboxResult::fromJson(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->writes, result.writes);
    EXPECT_EQ(decoded->unsafeEvents, result.unsafeEvents);

    auto extra = encoded;
    extra["other"] = 1;
    EXPECT_TRUE(VirtualSMCSandboxResult::fromJson(extra));
    auto missing = encoded;
    missing.erase("unsafeEvents");
    EXPECT_FALSE(VirtualSMCSandboxResult::fromJson(missing));
    auto wrongType = encoded;
    wrongType["passed"] = "yes";
    EXPECT_FALSE(VirtualSMCSandboxResult::fromJson(wrongType));
    auto badWrite = encoded;
    badWrite["writes"][0].erase("note");
    EXPECT_FALSE(VirtualSMCSandboxResult::fromJson(badWrite));
}

}  // namespace
}  // namespace quillmar::selftest
