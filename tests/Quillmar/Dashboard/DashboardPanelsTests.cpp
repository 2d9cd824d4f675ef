/*
 * Checks the figures, words and colours that the dashboard's panels show, without drawing
 * anything. The top panel tests fill a DashboardViewState by hand, build a fresh
 * DashboardTopPanels from it after a change and compare titles, values and colour names. The page
 * layout tests go the longer way: a scripted daemon is read into a model, and a
 * DashboardPageLayout then turns that model into cards, ticker rows and pills. In those, replies
 * have to be scripted before the refresh that reads them, and settle() has to run before the
 * layout is asked. Cards, metrics and pills are addressed by index, so their order is part of what
 * is checked.
 */
#include <gtest/gtest.h>

#include "Quillmar/Dashboard/DashboardMiniMetricContent.h"
#include "Quillmar/Dashboard/DashboardPageLayout.h"
#include "Quillmar/Dashboard/DashboardPageModel.h"
#include "Quillmar/Dashboard/DashboardTopPanels.h"
#include "tests/Quillmar/Dashboard/DashboardTestSupport.h"

namespace quillmar::testing {
namespace {

using dashboard::DashboardManagerValues;
using dashboard::DashboardMiniMetricContent;
using dashboard::DashboardPageLayout;
using dashboard::DashboardTopPanels;
using dashboard::DashboardViewState;
using dashboard::PressureDetail;
using dashboard::PressureMetric;

// Default values give the English wording the tests expect, such as "Fan" or "Low". A test that
// wants Korean sets selectedLanguage to "ko" on its own copy.
DashboardManagerValues english() {
    return DashboardManagerValues{};
}

// Reduces metrics to colour names in their order, so one comparison covers a whole column and a
// failure prints readable names.
std::vector<std::string> colours(const std::vector<PressureMetric>& metrics) {
    std::vector<std::string> names;
    for (const auto& metric : metrics) names.push_back(tokenName(metric.color));
    return names;
}

TEST(DashboardTopPanels, CpuColourFollowsTheTemperatureOnly) {
    DashboardViewState state;
    // The first four pairs stand just below and on each limit: 74.9 is green but 75.0 orange, 89.9
    // orange but 90.0 red. A limit therefore belongs to the hotter band.
    for (const auto& [celsius, colour] : {std::pair{74.9, "green"}, std::pair{75.0, "orange"},
                                          std::pair{89.9, "orange"}, std::pair{90.0, "red"}, std::pair{0.0, "green"}}) {
        state.cpuValue = celsius;
        state.cpuSystemPercent = 60;  // a busy processor does not colour the temperature
        state.cpuUserPercent = 35;
        EXPECT_EQ(tokenName(DashboardTopPanels(state, english(), shippedLocalizer()).cpuColor()), colour) << celsius;
    }
}

TEST(DashboardTopPanels, TelemetryFiguresByFanCount) {
    struct Case {
        std::int64_t fans;
        std::vector<std::string> titles;
        std::vector<std::string> values;
        std::vector<std::string> colours;
    };
    // A count of zero or less keeps the fan tile and says "fanless". A single fan is still titled
    // "Left Fan", and a count of 3 gives the same four tiles as 2, because no tile is made for a
    // third fan.
    const Case cases[] = {
        {-1, {"Model", "CPU", "Fan"}, {"MacBook Pro · M2 Max", "47°C", "fanless"}, {"textPri", "green", "grey"}},
        {0, {"Model", "CPU", "Fan"}, {"MacBook Pro · M2 Max", "47°C", "fanless"}, {"textPri", "green", "grey"}},
        {1, {"Model", "CPU", "Left Fan"}, {"MacBook Pro · M2 Max", "47°C", "1200 RPM"}, {"textPri", "green", "cyan"}},
        {2,
         {"Model", "CPU", "Left Fan", "Right Fan"},
         {"MacBook Pro · M2 Max", "47°C", "1200 RPM", "2400 RPM"},
         {"textPri", "green", "cyan", "blue"}},
        {3,
         {"Model", "CPU", "Left Fan", "Right Fan"},
         {"MacBook Pro · M2 Max", "47°C", "1200 RPM", "2400 RPM"},
         {"textPri", "green", "cyan", "blue"}},
    };
    DashboardViewState state;
    // The spaces at both ends are deliberate: the expected value has none, so the name has to be
    // trimmed before it is shown.
    state.hardwareMarketingName = " MacBook Pro · M2 Max ";
    state.cpuText = "47°C";
    // The tile's text is cpuText as given, "47°C", while the colour goes by this number, which
    // lies below 75 and so is green.
    state.cpuValue = 47.9;
    state.fan0RPM = 1200;
    state.fan1RPM = 2400;
    state.fanSpeedsKnown = true;
    for (const auto& c : cases) {
        state.fanCount = c.fans;
        const auto metrics = DashboardTopPanels(state, english(), shippedLocalizer()).telemetryMetrics();
        std::vector<std::string> titles, values, tokens;
        for (const auto& metric : metrics) {
            titles.push_back(metric.title);
            values.push_back(metric.value);
            tokens.push_back(tokenName(metric.color));
            // Comparing addresses picks out the first tile, the model name, as the one that may
            // wrap. This works because the loop variable is a reference; a copy would never have
            // the address of the front element.
            EXPECT_EQ(metric.wrapsModelName, &metric == &metrics.front());
        }
        EXPECT_EQ(titles, c.titles) << c.fans;
        EXPECT_EQ(values, c.values) << c.fans;
        EXPECT_EQ(tokens, c.colours) << c.fans;
    }
    // Before any hardware profile (no daemon) the fans are unknown, not absent.
    state.fanCount = 0;
    // A count of 0 read "fanless" in the cases above. The flag has to win over the count, so the
    // same 0 now shows "-" and the tile stays in place.
    state.fanCountUnknown = true;
    const auto unnamed = DashboardTopPanels(state, english(), shippedLocalizer()).telemetryMetrics();
    // Stops the test here if a tile is missing, since the lines below index the third one.
    ASSERT_EQ(unnamed.size(), 3u);
    EXPECT_EQ(unnamed[2].title, "Fan");
    EXPECT_EQ(unnamed[2].value, "-");
    EXPECT_EQ(tokenName(unnamed[2].color), "grey");
}

TEST(DashboardTopPanels, CpuCardGaugeAndThresholds) {
    DashboardViewState state;
    state.cpuText = "47°C";
    // Both flags are needed for figures to appear: while they are unset, the shares and counts
    // read "-" whatever numbers the state holds.
    state.cpuShareKnown = true;
    state.processCountKnown = true;
    struct Case {
        double system, user, idle;
        std::int64_t threads, processes;
        double gauge;
        std::vector<std::string> left, right;
    };
    // The gauge is system plus user share over 100, held between 0 and 1: 30 + 50 gives 0.8, 70 +
    // 45 would be 1.15 and stops at 1.0, and -5 + 0 stops at 0. The counts step on their limits:
    // 3999 threads are plain, 4000 orange, 6999 still orange and 7000 red; for processes the same
    // steps fall at 700 and 1000.
    const Case cases[] = {
        {30, 50, 20, 3999, 699, 0.8, {"textPri", "orange", "textPri"}, {"textPri", "textPri"}},
        {70, 45, 0, 4000, 700, 1.0, {"red", "orange", "textPri"}, {"orange", "orange"}},
        {44.9, 0, 55.1, 6999, 999, 0.449, {"textPri", "textPri", "textPri"}, {"orange", "orange"}},
        {0, 0, 100, 7000, 1000, 0.0, {"textPri", "textPri", "textPri"}, {"red", "red"}},
        {-5, 0, 100, 0, 0, 0.0, {"textPri", "textPri", "textPri"}, {"textPri", "textPri"}},
    };
    for (const auto& c : cases) {
        state.cpuSystemPercent = c.system;
        state.cpuUserPercent = c.user;
        state.cpuIdlePercent = c.idle;
        state.threadCount = c.threads;
        state.processCount = c.processes;
        const auto card = DashboardTopPanels(state, english(), shippedLocalizer()).pressureCards()[0];
        EXPECT_EQ(card.title, "metric.cpu_load");
        EXPECT_EQ(card.status, "Temperature 47°C");
        EXPECT_EQ(card.detail, PressureDetail::cpu);
        // Compared with a tolerance because shares such as 44.9 have no exact binary form, so the
        // computed quotient may differ in its last digits.
        EXPECT_NEAR(card.gaugeValue, c.gauge, 1e-9) << c.system << "+" << c.user;
        EXPECT_EQ(colours(card.left), c.left) << c.system << "+" << c.user;
        EXPECT_EQ(colours(card.right), c.right) << c.threads << " " << c.processes;
    }
    state.cpuSystemPercent = 12.5;
    state.cpuUserPercent = 20;
    state.cpuIdlePercent = 67.5;
    state.threadCount = 2048;
    state.processCount = 512;
    const auto card = DashboardTopPanels(state, english(), shippedLocalizer()).pressureCards()[0];
    // Shares are written with one decimal even when whole, so 20 becomes "20.0%", while counts are
    // plain digits without grouping. The metric titles are still keys at this level, not finished
    // words.
    EXPECT_EQ(card.left, (std::vector<PressureMetric>{{"metric.system", "12.5%", uikit::DS::textPri()},
                                                      {"metric.user", "20.0%", uikit::DS::textPri()},
                                                      {"metric.idle", "67.5%", uikit::DS::textPri()}}));
    EXPECT_EQ(card.right, (std::vector<PressureMetric>{{"metric.threads", "2048", uikit::DS::textPri()},
                                                       {"metric.processes", "512", uikit::DS::textPri()}}));
}

// Before any reading has told them, the shares and counts are unknown, not an idle machine
// with no threads; each is told apart, as the local load needs a second sample.
TEST(DashboardTopPanels, SharesAndCountsNobodyReadShowAsUnknown) {
    DashboardViewState state;
    state.cpuSystemPercent = 0;
    state.cpuIdlePercent = 100;
    // Captures the state by reference and rebuilds the panels on each call, so every call sees the
    // flags set since the last one. The order is system, user, idle, threads, processes, and then
    // the process count again as the storage card repeats it.
    const auto values = [&state] {
        const auto card = DashboardTopPanels(state, english(), shippedLocalizer()).pressureCards()[0];
        std::vector<std::string> out;
        for (const auto& metric : card.left) out.push_back(metric.value);
        for (const auto& metric : card.right) out.push_back(metric.value);
        out.push_back(DashboardTopPanels(state, english(), shippedLocalizer()).pressureCards()[2].right[1].value);
        return out;
    };
    EXPECT_EQ(values(), (std::vector<std::string>{"-", "-", "-", "-", "-", "-"}));
    state.processCountKnown = true;
    state.threadCount = 4;
    state.processCount = 2;
    // One flag covers both the thread and the process count, on both cards. The shares wait for
    // their own flag.
    EXPECT_EQ(values(), (std::vector<std::string>{"-", "-", "-", "4", "2", "2"}));
    state.cpuShareKnown = true;
    // Once the shares are known, a zero is a reading like any other and shows as "0.0%" instead of
    // "-".
    EXPECT_EQ(values(), (std::vector<std::string>{"0.0%", "0.0%", "100.0%", "4", "2", "2"}));
}

TEST(DashboardTopPanels, MemoryCard) {
    DashboardViewState state;
    state.memoryLevel = "low";
    state.memoryUsedGB = "11 / 16 GB";
    state.swapUsedText = "512MB";
    state.cachedFilesText = "3.2GB";
    state.appMemoryText = "36.0GB";
    state.wiredMemoryText = "8.0GB";
    state.compressedMemoryText = "1.9GB";
    auto card = DashboardTopPanels(state, english(), shippedLocalizer()).pressureCards()[1];
    EXPECT_EQ(card.status, "Low");
    EXPECT_EQ(tokenName(card.color), "green");
    // A known level sets the gauge by itself: "low" gives 0.18, although 11 of 16 GB would be a
    // ratio of about 0.69.
    EXPECT_DOUBLE_EQ(card.gaugeValue, 0.18);
    EXPECT_EQ(colours(card.left), (std::vector<std::string>{"textPri", "textPri", "textPri"}));
    EXPECT_EQ(colours(card.right), (std::vector<std::string>{"orange", "orange", "textPri"}));
    EXPECT_EQ(card.left[0].value, "11 / 16 GB");

    struct Case {
        const char* swap;
        const char* used;
        const char* swapColour;
        const char* usedColour;
    };
    // The used colour follows the ratio in the text: 12 / 16 is 0.75 and orange, 15 / 16 is about
    // 0.94 and red, and 11 / 16 above stayed plain. The swap text is weighed with its unit, or
    // 512MB would count as more than 8.0GB. The "-" case has to stay last, as the check after the
    // loop uses what it leaves behind.
    for (const auto& c : {Case{"4.0GB", "12 / 16 GB", "orange", "orange"}, Case{"8.0GB", "15 / 16 GB", "red", "red"},
                          Case{"512MB", "-", "textPri", "grey"}}) {
        state.swapUsedText = c.swap;
        state.memoryUsedGB = c.used;
        state.memoryLevel = "unknown";
        card = DashboardTopPanels(state, english(), shippedLocalizer()).pressureCards()[1];
        EXPECT_EQ(tokenName(card.left[1].color), c.swapColour) << c.swap;
        EXPECT_EQ(tokenName(card.left[0].color), c.usedColour) << c.used;
    }
    // The card is still the one from the last case, where the level is unknown and the used text
    // "-" gives no ratio to fall back on.
    EXPECT_EQ(card.gaugeValue, 0) << "an unknown level with no ratio";
    state.wiredMemoryText = "14.0GB";
    state.compressedMemoryText = "6.0GB";
    state.appMemoryText = "48.0GB";
    card = DashboardTopPanels(state, english(), shippedLocalizer()).pressureCards()[1];
    EXPECT_EQ(colours(card.right), (std::vector<std::string>{"red", "red", "red"}));
}

TEST(DashboardTopPanels, StorageCard) {
    DashboardViewState state;
    // The storage card repeats the memory level and the process count in its right column, so both
    // are set here for the checks inside the loop.
    state.memoryLevel = "High";
    state.processCount = 700;
    struct Case {
        const char* text;
        double gauge;
        const char* sensor;
        const char* colour;
    };
    // The gauge is the temperature over 80, capped at 1: 40 gives 0.5, 56 gives 0.7, and 96 would
    // give 1.2 but stops at 1.0. Without a reading the gauge is empty and the sensor reads "None",
    // yet the card keeps its cool colour.
    for (const auto& c : {Case{"-", 0.0, "None", "cyan"}, Case{"40°C", 0.5, "SMC", "cyan"},
                          Case{"56°C", 0.7, "SMC", "orange"}, Case{"96°C", 1.0, "SMC", "red"}}) {
        state.ssdTempText = c.text;
        const auto card = DashboardTopPanels(state, english(), shippedLocalizer()).pressureCards()[2];
        EXPECT_EQ(card.status, c.text);
        EXPECT_DOUBLE_EQ(card.gaugeValue, c.gauge) << c.text;
        EXPECT_EQ(card.left[1].value, c.sensor) << c.text;
        EXPECT_EQ(tokenName(card.color), c.colour) << c.text;
        EXPECT_EQ(tokenName(card.left[0].color), c.colour) << c.text;
        EXPECT_EQ(card.right[0].value, "High");
        EXPECT_EQ(tokenName(card.right[0].color), "red");
        EXPECT_EQ(tokenName(card.right[1].color), "orange");
        EXPECT_EQ(card.detail, PressureDetail::storage);
    }
    DashboardManagerValues korean;
    korean.selectedLanguage = "ko";
    state.ssdTempText = "-";
    EXPECT_EQ(DashboardTopPanels(state, korean, shippedLocalizer()).pressureCards()[2].left[1].value, "없음");

    // A hung SMC: its last reading is no temperature of the drive now.
    state.hardwareAnswering = false;
    // The same text gave orange and a gauge of 0.7 in the loop above. With the hardware silent the
    // card has to pass over it, although it is still in the state.
    state.ssdTempText = "56°C";
    const auto silent = DashboardTopPanels(state, english(), shippedLocalizer()).pressureCards()[2];
    EXPECT_EQ(silent.status, "-");
    EXPECT_EQ(silent.left[0].value, "-");
    EXPECT_EQ(tokenName(silent.color), "grey");
    EXPECT_DOUBLE_EQ(silent.gaugeValue, 0.0);
    EXPECT_EQ(silent.left[1].value, "SMC");  // the sensor is there; it does not answer
}

TEST(DashboardMiniMetricContent, ModelNamesBreakOnlyAtSpacedMiddleDots) {
    // A break replaces the dot together with the space on each side, at every such place in the
    // name. A dot without spaces is part of a word and stays.
    for (const auto& [value, shown] :
         {std::pair{"MacBook Pro · M2 Max", "MacBook Pro\nM2 Max"}, std::pair{"A · B · C", "A\nB\nC"},
          std::pair{"MacBook·Pro", "MacBook·Pro"}, std::pair{"Mac14,6", "Mac14,6"}}) {
        EXPECT_EQ((DashboardMiniMetricContent{"Model", value, {}, true}.displayValue()), shown) << value;
        // With the flag off even a value holding spaced dots comes back unchanged.
        EXPECT_EQ((DashboardMiniMetricContent{"CPU", value, {}, false}.displayValue()), value);
    }
}

// Layout tests read from a model that has gone through a refresh, not from a state filled by hand.
// The language is different from the daemon's replies: it may be changed afterwards, and a newly
// built layout uses it without another refresh.
class DashboardPageLayoutTest : public DashboardFixture {
protected:
    // Builds the model and runs its first refresh to the end. Whatever a test wants that refresh
    // to find has to be set up before this call.
    void settleReadback() {
        makeModel().startDashboardRefresh();
        settle();
    }
};

TEST_F(DashboardPageLayoutTest, CardsOfAPortableMacInBothLanguages) {
    // Starts from the placeholder profile, which allows neither page, and switches on the two
    // abilities this test needs. Without the first, the fan card's action would be disabled.
    capabilities.profile.set([] {
        auto profile = shared::HardwareProfile::placeholder();
        profile.supportsSafeFanControl = true;
        profile.supportsBatterySMCControl = true;
        return profile;
    }());
    settleReadback();
    auto cards = DashboardPageLayout(*model).primaryCards();
    EXPECT_EQ(cards[0].title, "Fan Control");
    EXPECT_EQ(cards[0].primaryLabel, "Current Preset");
    EXPECT_EQ(cards[0].primary, "Balance Mode");
    EXPECT_EQ(cards[0].systemImage, "wind");
    EXPECT_EQ(cards[0].actionTitle, "Fan Curve Details");
    EXPECT_FALSE(cards[0].isActionDisabled);
    EXPECT_EQ(cards[0].metrics.size(), 3u);
    EXPECT_EQ(cards[1].title, "Battery");
    // The scripted daemon gives two charges, 76 in its status and 77 in its power policy, and the
    // policy's is the one shown.
    EXPECT_EQ(cards[1].primary, "77%");
    EXPECT_EQ(cards[1].primaryLabel, "Current Charge");
    EXPECT_EQ(cards[1].systemImage, "battery.75");
    EXPECT_EQ(cards[1].targetPage, "power");
    EXPECT_EQ(cards[2].title, "Sleep");
    EXPECT_EQ(cards[2].primaryLabel, "Current Mode");
    EXPECT_EQ(cards[2].systemImage, "moon.zzz.fill");
    EXPECT_EQ(cards[2].actionTitle, "System Control Details");

    preferences.selectedLanguage.set("ko");
    cards = DashboardPageLayout(*model).primaryCards();
    EXPECT_EQ(cards[0].title, "팬");
    EXPECT_EQ(cards[1].title, "배터리");
    EXPECT_EQ(cards[1].primaryLabel, "현재 충전량");
    EXPECT_EQ(cards[2].actionTitle, "시스템 통제 자세히");
}

TEST_F(DashboardPageLayoutTest, ADesktopShowsThePowerCardAndNoBattery) {
    // The policy's word that there is no battery is enough to turn the battery card into a power
    // card; nothing else in the scripted replies is changed.
    daemon.reply("get_power_policy_state", json{{"status", "ok"}, {"battery_present", false}});
    settleReadback();
    const DashboardPageLayout layout(*model);
    const auto card = layout.batteryCard();
    EXPECT_EQ(card.title, "Power");
    EXPECT_EQ(card.primary, "Desktop");
    EXPECT_EQ(card.primaryLabel, "No battery");
    EXPECT_EQ(card.systemImage, "powerplug.fill");
    EXPECT_EQ(tokenName(card.color), "blue");
    EXPECT_EQ(layout.batteryText(), "No battery");
    preferences.selectedLanguage.set("ko");
    EXPECT_EQ(DashboardPageLayout(*model).batteryText(), "배터리 없음");
}

TEST_F(DashboardPageLayoutTest, AChargeNobodyReadShowsNoNumber) {
    // The charge can come from the status or from the power policy, so both replies have to leave
    // it out. With the policy alone silent, the status's figure would stand.
    daemon.reply("get_status", json{{"status", "ok"}, {"cpu_temp", 47.9}, {"fan0", 1200}, {"fan1", 2400}});
    daemon.reply("get_power_policy_state", json{{"status", "ok"}, {"battery_present", true}});
    settleReadback();
    // Confirms the premise first: the checks below mean something only if the model really holds
    // no charge.
    ASSERT_FALSE(model->state().batteryPercent.has_value());
    const DashboardPageLayout layout(*model);
    EXPECT_EQ(layout.batteryCard().primary, "-");
    EXPECT_NE(tokenName(layout.batteryCard().color), "red") << "no warning for a charge nobody read";
    EXPECT_EQ(layout.batteryText(), "-");
}

TEST_F(DashboardPageLayoutTest, ActionsThatTheHardwareDoesNotAllowAreDisabled) {
    settleReadback();  // the placeholder profile allows neither the fan nor the power page
    const auto cards = DashboardPageLayout(*model).primaryCards();
    EXPECT_TRUE(cards[0].isActionDisabled);
    EXPECT_TRUE(cards[1].isActionDisabled);
    EXPECT_FALSE(cards[2].isActionDisabled);
}

TEST_F(DashboardPageLayoutTest, TheTickerShowsAtMostEightRowsAndSaysHowManyItLists) {
    settleReadback();
    // One count lies under the limit and one over it: 3 events give 3 rows and "Latest 3", 20 give
    // 8 rows and "Latest 8". The status counts the rows shown, not the events received.
    for (const std::size_t count : {std::size_t{3}, std::size_t{20}}) {
        json events = json::array();
        for (std::size_t index = 0; index < count; ++index)
            events.push_back({{"policy_id", "fan.curve"}, {"action", "apply"}, {"created_at", "2026-03-01 08:00:00"}});
        daemon.reply("get_evidence_events", json{{"status", "ok"}, {"events", events}});
        model->refreshDashboard(dashboard::DashboardPageModel::RefreshMode::reported);
        settle();
        const std::size_t listed = std::min<std::size_t>(count, 8);
        EXPECT_EQ(DashboardPageLayout(*model).tickerEvents().size(), listed) << count;
        EXPECT_EQ(DashboardPageLayout(*model).tickerStatus(), "Latest " + std::to_string(listed));
    }
    // The model still holds the 20 events of the last round, so the Korean status speaks of 8 as
    // well.
    preferences.selectedLanguage.set("ko");
    EXPECT_EQ(DashboardPageLayout(*model).tickerStatus(), "최근 8개");
}

TEST_F(DashboardPageLayoutTest, AChargeLimitRowShowsTheLimitAndAnOfflineRowShowsATime) {
    settleReadback();
    // What the daemon lists for a standing limit of 80 % taken at a charge of 54 %.
    const json snapshot = {{"input_snapshot", {{"battery_percent", 54}, {"target_limit", 80}}}};
    // The payload is JSON packed as text inside the reply, hence the dump(). The title has to take
    // its 80 from target_limit in there and not the 54 of the charge beside it.
    daemon.reply("get_evidence_events", json{{"status", "ok"},
                                             {"events", json::array({{{"policy_id", "battery.standard_limit"},
                                                                      {"action", "enable_limit"},
                                                                      {"result_state", "pending"},
                                                                      {"payload", snapshot.dump()},
                                                                      {"created_at", "2026-03-01 08:00:00"}}})}});
    model->refreshDashboard(dashboard::DashboardPageModel::RefreshMode::reported);
    settle();
    auto rows = DashboardPageLayout(*model).tickerEvents();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Charge limit engaged (target 80%)");
    EXPECT_EQ(DashboardPageLayout(*model).tickerStatus(), "Latest 1");

    daemon.failAll();
    model->refreshDashboard(dashboard::DashboardPageModel::RefreshMode::reported);
    settle();
    // A failed refresh replaces the rows instead of adding to them: the charge limit row is gone
    // and a single row about the daemon stands in its place.
    rows = DashboardPageLayout(*model).tickerEvents();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, "DAEMON");
    EXPECT_EQ(rows[0].detail, model->state().lastUpdated);
    // A slash would mean that a path had ended up in the column meant for the time.
    EXPECT_EQ(rows[0].detail.find('/'), std::string::npos);
}

TEST_F(DashboardPageLayoutTest, RuntimePills) {
    settleReadback();
    auto pills = DashboardPageLayout(*model).runtimePills();
    EXPECT_EQ(pills[0].title, "DAEMON");
    EXPECT_EQ(pills[0].value, "CONNECTED");
    EXPECT_EQ(tokenName(pills[0].color), "green");
    EXPECT_EQ(pills[1].value, "ARMED");
    EXPECT_EQ(tokenName(pills[1].color), "green");
    EXPECT_EQ(pills[2].value, "Fan Policy");
    EXPECT_EQ(tokenName(pills[2].color), "blue");
    EXPECT_EQ(pills[3].value, "Mac14,6");
    EXPECT_EQ(tokenName(pills[3].color), "grey");
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix; the time after it is left open.
    EXPECT_EQ(DashboardPageLayout(*model).lastUpdatedBadge().rfind("Last ", 0), 0u);

    // Only the exact word counts as armed.
    dashboard::DashboardRefreshSeed seed = model->makeDashboardRefreshSeed();
    // Begins with a complete readback and alters two fields, so whatever changes in the pills
    // comes from those two.
    auto result = collect(seed);
    result.watchdogStatus = "Armed";
    result.currentDriver = "dashboard.driver.macos_default";
    model->applyDashboardReadback(result, dashboard::DashboardPageModel::RefreshMode::silent);
    pills = DashboardPageLayout(*model).runtimePills();
    // The text is put in capitals for display, so "Armed" and "armed" look alike. The colour goes
    // by the status as received, which is why this one is orange and not green.
    EXPECT_EQ(pills[1].value, "ARMED");
    EXPECT_EQ(tokenName(pills[1].color), "orange");
    EXPECT_EQ(pills[2].value, "macOS Default");
    preferences.selectedLanguage.set("ko");
    // The result carries a key for the driver and the layout words it, so a change of language
    // needs no new readback.
    EXPECT_EQ(DashboardPageLayout(*model).runtimePills()[2].value, "macOS 기본");

    daemon.failAll();
    model->refreshDashboard(dashboard::DashboardPageModel::RefreshMode::reported);
    settle();
    pills = DashboardPageLayout(*model).runtimePills();
    // In the Korean window, Korean words.
    EXPECT_EQ(pills[0].title, "데몬");
    EXPECT_EQ(pills[0].value, "연결 끊김");
    EXPECT_EQ(tokenName(pills[0].color), "red");
    // The status applied above does not linger: when the daemon cannot be reached, its watchdog is
    // unknown, shown in orange, while the lost connection itself is red.
    EXPECT_EQ(pills[1].value, "알 수 없음");
    EXPECT_EQ(tokenName(pills[1].color), "orange");
}

TEST_F(DashboardPageLayoutTest, HeatAlertTexts) {
    // No refresh is run here. The title and the button have their words from the start, while the
    // message stays empty as long as there is no alert to describe.
    makeModel();
    const DashboardPageLayout layout(*model);
    EXPECT_EQ(layout.heatAlertTitle(), "Heat Protection");
    EXPECT_EQ(layout.heatAlertMessage(), "");
    EXPECT_EQ(layout.heatAlertButton(), "OK");
}

}  // namespace
}  // namespace quillmar::testing
