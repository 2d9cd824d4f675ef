/*
 * Checks how the dashboard turns raw readings into colours and numbers. Each test fills a
 * DashboardViewState, pairs it with manager values, builds a DashboardValueFormats from the two
 * and compares the token name of the colour it returns. The parsers and memoryColor are static and
 * take only a text. The tables put cases on both sides of a threshold, so moving a limit by one
 * step breaks a row.
 */
#include <gtest/gtest.h>

#include "Quillmar/Dashboard/DashboardValueFormats.h"
#include "tests/Quillmar/Dashboard/DashboardTestSupport.h"

namespace quillmar::testing {
namespace {

using dashboard::DashboardManagerValues;
using dashboard::DashboardValueFormats;
using dashboard::DashboardViewState;

// Comparing token names lets the tables hold plain words, and a failed check prints those words
// instead of an opaque colour object.
std::string colorOf(const uikit::DynamicColor& color) {
    return tokenName(color);
}

TEST(DashboardValueFormats, DaemonAndProcessorColours) {
    DashboardViewState state;
    const DashboardManagerValues manager;
    for (const auto& [status, color] : {std::pair{"connected", "green"}, std::pair{"checking", "grey"},
                                        std::pair{"disconnected", "red"}, std::pair{"error", "red"}}) {
        // The formatter is built anew after each change of the state, so the check holds whether
        // it copies the state or refers to it.
        state.daemonStatus = status;
        EXPECT_EQ(colorOf(DashboardValueFormats(state, manager).daemonPresentationColor()), color) << status;
    }

    struct Case {
        double celsius, system, user;
        const char* color;
    };
    // Heat and load are judged separately and the worse one decides. Load is system plus user: 50
    // + 40 = 90 gives red although 84.9 degrees alone would be orange, and 35 + 35 = 70 gives
    // orange at 0 degrees. In the green row both stay just below 70, at 69.9 degrees and 35 + 34.9
    // = 69.9 %.
    const Case cases[] = {
        {84.9, 40, 49, "orange"},  // busy 89 %
        {84.9, 50, 40, "red"},     // busy 90 %
        {85, 0, 0, "red"},        {70, 0, 0, "orange"}, {69.9, 35, 34.9, "green"},
        {0, 35, 35, "orange"},    {0, 0, 0, "green"},
    };
    for (const auto& c : cases) {
        state.cpuValue = c.celsius;
        state.cpuSystemPercent = c.system;
        state.cpuUserPercent = c.user;
        EXPECT_EQ(colorOf(DashboardValueFormats(state, manager).cpuPressureColor()), c.color)
            << c.celsius << " " << c.system << " " << c.user;
    }
}

TEST(DashboardValueFormats, MemoryAndStorageColours) {
    // Upper and lower case are mixed on purpose, as the level word must match in either. A word
    // outside the known set, or none, gives grey, not the green of a normal level.
    for (const auto& [level, color] :
         {std::pair{"critical", "red"}, std::pair{"HIGH", "red"}, std::pair{"medium", "orange"},
          std::pair{"warn", "orange"}, std::pair{"Warning", "orange"}, std::pair{"low", "green"},
          std::pair{"normal", "green"}, std::pair{"", "grey"}, std::pair{"unknown", "grey"}})
        EXPECT_EQ(colorOf(DashboardValueFormats::memoryColor(level)), color) << level;

    DashboardViewState state;
    // The temperature is taken from the displayed text. The limits belong to the warmer colour, 55
    // to orange and 70 to red, and the placeholder "-" shares the cyan of a cool drive.
    for (const auto& [text, color] :
         {std::pair{"-", "cyan"}, std::pair{"38°C", "cyan"}, std::pair{"54°C", "cyan"}, std::pair{"55°C", "orange"},
          std::pair{"69°C", "orange"}, std::pair{"70°C", "red"}}) {
        state.ssdTempText = text;
        EXPECT_EQ(colorOf(DashboardValueFormats(state, {}).ssdTemperatureColor()), color) << text;
    }
}

TEST(DashboardValueFormats, FanAndSleepColoursFollowAnyActiveControl) {
    DashboardViewState state;
    EXPECT_EQ(colorOf(DashboardValueFormats(state, {}).fanActiveColor()), "grey");
    // The user's curve is green once the fans were seen to follow it (the verdicts' own colours
    // are in the status summaries' tests).
    const controlcore::SettingVerdict following{controlcore::SettingVerdict::State::inForce, {}};
    EXPECT_EQ(
        colorOf(DashboardValueFormats(state, {.fanModeIsManual = true, .curveVerdict = following}).fanActiveColor()),
        "green");
    // The preset needs neither manual mode nor a verdict to turn the colour green.
    EXPECT_EQ(colorOf(DashboardValueFormats(state, {.smartAppPresetEnabled = true}).fanActiveColor()), "green");
    // From here the view state's own flag takes the place of the manager's manual mode; the
    // verdict is still passed along.
    state.fanPolicyEnabled = true;
    EXPECT_EQ(colorOf(DashboardValueFormats(state, {.curveVerdict = following}).fanActiveColor()), "green");

    DashboardViewState sleepState;
    EXPECT_EQ(colorOf(DashboardValueFormats(sleepState, {}).sleepActiveColor()), "grey");
    // One flag is set per pass, which shows that each of the four is enough by itself.
    for (const auto& manager :
         {DashboardManagerValues{.darkKeepAliveEnabled = true}, DashboardManagerValues{.displayKeepAliveEnabled = true},
          DashboardManagerValues{.virtualDisplayEnabled = true}, DashboardManagerValues{.lockOnLidOpenEnabled = true}})
        EXPECT_EQ(colorOf(DashboardValueFormats(sleepState, manager).sleepActiveColor()), "green");
    sleepState.sleepDisabledByQuillmar = true;
    EXPECT_EQ(colorOf(DashboardValueFormats(sleepState, {}).sleepActiveColor()), "green");
}

TEST(DashboardValueFormats, BatteryWarnsNearlyFullAndNearlyEmpty) {
    DashboardViewState state;
    state.hasBattery = true;
    state.chargeLimitEnabled = true;  // the active colour is green, the Mac having taken it
    const DashboardManagerValues taken{.chargeVerdict = {controlcore::SettingVerdict::State::inForce, {}}};
    struct Case {
        std::optional<std::int64_t> percent;
        const char* color;
    };
    // Both ends warn: 98 and above or 15 and below is red, 90 to 97 and 16 to 25 is orange. From
    // 26 to 89 the active colour shows through, here green.
    const Case cases[] = {{100, "red"},  {98, "red"},   {97, "orange"},         {90, "orange"},
                          {89, "green"}, {26, "green"}, {25, "orange"},         {16, "orange"},
                          {15, "red"},   {0, "red"},    {std::nullopt, "green"}};  // an unread charge warns of nothing
    for (const auto& c : cases) {
        state.batteryPercent = c.percent;
        // The -1 appears only in the failure message, where it marks the row without a charge.
        EXPECT_EQ(colorOf(DashboardValueFormats(state, taken).batteryDashboardColor()), c.color)
            << c.percent.value_or(-1);
    }
    // At 50 % neither warning applies, so the grey comes from the active colour with no control
    // switched on.
    state.batteryPercent = 50;
    state.chargeLimitEnabled = false;
    EXPECT_EQ(colorOf(DashboardValueFormats(state, {}).batteryDashboardColor()), "grey");
    for (bool DashboardViewState::*flag :
         {&DashboardViewState::chargeProtectorEnabled, &DashboardViewState::safetyDrainEnabled,
          &DashboardViewState::heatProtectionEnabled, &DashboardViewState::oneTimeFullChargeActive}) {
        // A fresh copy for each flag keeps the flags from adding up; the charge limit is already
        // off in the original.
        DashboardViewState withFlag = state;
        withFlag.*flag = true;
        EXPECT_EQ(colorOf(DashboardValueFormats(withFlag, taken).batteryActiveColor()), "green");
    }
    // A charge of 99 would be red on a machine with a battery, so blue shows that the missing
    // battery takes precedence.
    state.hasBattery = false;
    state.batteryPercent = 99;
    EXPECT_EQ(colorOf(DashboardValueFormats(state, {}).batteryActiveColor()), "blue");
    EXPECT_EQ(colorOf(DashboardValueFormats(state, {}).batteryDashboardColor()), "blue");
}

TEST(DashboardValueFormats, NumbersReadBackOutOfTexts) {
    // The whole text must yield one number: a second decimal point or a digit of another script
    // gives 0, not a partial value. These values are exact in binary, so plain equality is enough.
    for (const auto& [text, value] :
         {std::pair{"38°C", 38.0}, std::pair{"-", 0.0}, std::pair{"", 0.0}, std::pair{"12.5%", 12.5},
          std::pair{"3.2.1", 0.0}, std::pair{"12 / 16 GB", 1216.0},  // two numbers run together
          std::pair{"٣٨°C", 0.0}})
        EXPECT_EQ(DashboardValueFormats::parseNumeric(text), value) << text;

    // The result is in gigabytes with a factor of 1024 between units: 512MB is 512 / 1024 = 0.5
    // and 1.5TB is 1.5 * 1024 = 1536. Letter case and surrounding white space do not matter.
    for (const auto& [text, gigabytes] :
         {std::pair{"3.2GB", 3.2}, std::pair{"12.5 gb", 12.5}, std::pair{"", 0.0}, std::pair{"512MB", 0.5},
          std::pair{"1.5TB", 1536.0}, std::pair{" 16 GB", 16.0}, std::pair{"\t8mb ", 8.0 / 1024}})
        EXPECT_DOUBLE_EQ(DashboardValueFormats::parseByteText(text), gigabytes) << text;
}

TEST(DashboardValueFormats, MemoryRatioGaugeAndUsedColour) {
    struct Case {
        const char* used;
        const char* level;
        double ratio;
        double gauge;
        const char* color;
    };
    // Gauge and colour follow different sources. A known level word fixes the gauge, while the
    // colour follows the ratio whenever there is one: 15.2 / 16 = 0.95 is red even though "normal"
    // holds the gauge at 0.18. Each side may carry its own unit, so 512MB / 2GB is 0.5 / 2 = 0.25.
    const Case cases[] = {
        {"-", "unknown", 0, 0, "grey"},  // no ratio: the level's colour
        {"-", "medium", 0, 0.55, "orange"},
        {"12 / 16 GB", "unknown", 0.75, 0.75, "orange"},
        {"15 / 16 GB", "unknown", 0.9375, 0.9375, "red"},
        {"11 / 16 GB", "unknown", 0.6875, 0.6875, "textPri"},
        {"12 / 16 GB", "High", 0.75, 0.82, "orange"},  // a known word sets the gauge
        {"15.2 / 16 GB", "normal", 0.95, 0.18, "red"},
        {"0 / 0 GB", "low", 0, 0.18, "green"},        // no total: the level's colour
        {"20 / 16 GB", "unknown", 1.25, 1.0, "red"},  // the gauge is clamped, the ratio is not
        {"512MB / 2GB", "unknown", 0.25, 0.25, "textPri"},
    };
    for (const auto& c : cases) {
        DashboardViewState state;
        state.memoryUsedGB = c.used;
        state.memoryLevel = c.level;
        const DashboardValueFormats formats(state, {});
        EXPECT_DOUBLE_EQ(formats.parseMemoryUsageRatio(), c.ratio) << c.used;
        EXPECT_DOUBLE_EQ(formats.memoryPressureGaugeValue(), c.gauge) << c.used << " " << c.level;
        EXPECT_EQ(colorOf(formats.memoryUsageColor()), c.color) << c.used << " " << c.level;
    }
}

}  // namespace
}  // namespace quillmar::testing
