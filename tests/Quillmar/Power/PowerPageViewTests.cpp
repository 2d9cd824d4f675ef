// The power page drawn offscreen from recorded states of the daemon and the battery: what it
// shows in each, what the user's input sends (and that a readback sends nothing), the sheets,
// and screenshots in English and Korean, light and dark, checked for cut-off text.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/Power/BatteryHourlyBarsWidget.h"
#include "Quillmar/Power/BatteryTelemetryCard.h"
#include "Quillmar/Power/BatteryTemperatureWidget.h"
#include "Quillmar/Power/OnlyPowerEnergyChart.h"
#include "Quillmar/Power/OnlyPowerEnergyModal.h"
#include "Quillmar/Power/OnlyPowerUsageBanner.h"
#include "Quillmar/Power/PowerAlertSettingsModal.h"
#include "Quillmar/Power/PowerChartPainting.h"
#include "Quillmar/Power/PowerContractPanel.h"
#include "Quillmar/Power/PowerPage.h"
#include "Quillmar/Power/PowerProtectionStatusStrip.h"
#include "Quillmar/Power/PowerToneColor.h"
#include "Quillmar/Power/SafetyDrainTargetModal.h"
#include "Quillmar/UIKit/ContractActionButton.h"
#include "Quillmar/UIKit/ContractBadge.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "shared/DaemonLink/HardwareAnswer.h"
#include "tests/Quillmar/L10n/ShippedLanguagePack.h"
#include "tests/Quillmar/Power/FakePowerDaemonLink.h"
#include "tests/Quillmar/Power/PowerStateReplies.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono;
using json = nlohmann::json;
using power::PowerFeature;
using power::PowerPage;
using uikit::Appearance;
using Outcome = controlcore::ConfigurationOutcome;

constexpr int kPowerPageWidth = 980;
// 2026-01-01 12:00 UTC.
const platform::Clock::WallTime kNoon{seconds(1'767'268'800)};

json limitOn() {
    return limitOnReply({.batteryPercent = 80});
}

json drainRunning() {
    auto state = limitOn();
    state["target_charge_limit"] = 70;
    state["safety_drain_enabled"] = true;
    state["safety_drain_active"] = true;
    state["safety_drain_target_mode"] = "fixed";
    state["safety_drain_target_percent"] = 70;
    state["safety_drain_effective_target_percent"] = 70;
    state["battery_percent"] = 84;
    return state;
}

json heatProtection() {
    auto state = limitOn();
    state["heat_protection_enabled"] = true;
    state["max_battery_temp"] = 35.0;
    state["heat_protection_active"] = true;
    return state;
}

json alertSettings(bool enabled) {
    return {{"status", "ok"},
            {"enabled", enabled},
            {"user_id", "studio-mac"},
            {"interval_seconds", 300},
            {"webhook_configured", enabled},
            {"webhook_url_redacted", "https://hooks.example.com/.../q7"}};
}

// A power page on hand-run queues and a fixed clock, a daemon answered by hand, a battery
// history and a study file in a private folder.
class PowerPageView : public ::testing::Test {
protected:
    PowerPageView() : kit(shippedPack()) {}

    void SetUp() override {
        QApplication::setPalette(uikit::KitTheme::standardPalette(Appearance::light));
        auto profile = shared::HardwareProfile::placeholder();
        profile.modelIdentifier = "MacBookPro18,3";
        profile.hasBattery = true;
        profile.supportsBatterySMCControl = true;
        capabilities.profile.set(profile);
        capabilities.isLoaded.set(true);
        kit.profile.set(profile);
        reading.batteryPercent = 80;
        reading.isCharging = false;
        reading.powerSourceState = "AC Power";
        reading.temperature = 31.4;
        writeHistory();
    }

    void TearDown() override {
        page.reset();
        host.reset();
    }

    // Twelve hours of a battery held near its limit, a gap in the morning, the last hour warm.
    void writeHistory() {
        std::string lines;
        for (int minute = 12 * 60; minute >= 0; minute -= 5) {
            if (minute > 420 && minute < 480) continue;
            const int percent = minute > 360 ? 60 + (720 - minute) / 18 : 80;
            const double temperature = 29.0 + (minute < 60 ? (60 - minute) / 12.0 : 0.5 * (minute % 3));
            const auto time = kNoon - minutes(minute);
            const auto stamp = std::chrono::floor<seconds>(time).time_since_epoch().count();
            char iso[32];
            const std::time_t t = stamp;
            std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
            lines += json{{"timestamp", iso},
                          {"percent", percent},
                          {"temperature", temperature},
                          {"isCharging", minute > 360}}
                         .dump() +
                     "\n";
        }
        dir.write("Quillmar/battery-telemetry.jsonl", lines);
    }

    void writeStudy() {
        std::string lines;
        const double noon = duration<double>(kNoon.time_since_epoch()).count();
        for (int index = 0; index < 80; ++index) {
            const double epoch = noon - 4 * 3600 + index * 180;
            const bool battery = index > 50 && index < 60;
            lines += json{{"timestamp", "t"},
                          {"epoch_seconds", epoch},
                          {"phase", "only_power"},
                          {"cycle_count", 212},
                          {"raw_max_capacity_mAh", 4380},
                          {"instant_amperage_mA", battery ? -1400 : 0},
                          {"external_connected", !battery},
                          {"is_charging", false},
                          {"battery_power_watts", battery ? -17.0 : 0.0},
                          {"system_power_watts", 9.0 + (index % 7) * 2.5 + (battery ? 8 : 0)},
                          {"policy_verified", !battery}}
                         .dump() +
                     "\n";
        }
        dir.write("Quillmar/only-power-cycle-study/samples.jsonl", lines);
    }

    void settle() {
        for (int round = 0; round < 4; ++round) {
            readQueue.runUntilIdle();
            logQueue.runUntilIdle();
            mainQueue.runUntilIdle();
            QApplication::processEvents();
        }
    }

    // Answers the oldest battery send, then the state read that follows it.
    void completeSend(Outcome outcome, const std::optional<json>& state) {
        daemon.answerSend(outcome);
        settle();
        daemon.answerStateRead(state);
        settle();
    }

    // The page shown, and the daemon's first answers: the readback, the drain poll and the
    // alert settings.
    void openPage(const std::optional<json>& state, const std::optional<json>& alerts = alertSettings(true)) {
        page = std::make_unique<PowerPage>(environment);
        page->setFixedWidth(kPowerPageWidth);
        page->show();
        settle();
        daemon.answerStateRead(state);
        daemon.answerStateRead(state);
        daemon.answerAlertRead(alerts);
        settle();
        fitToContent();
    }

    void fitToContent() {
        page->widget()->layout()->activate();
        page->setFixedHeight(page->widget()->layout()->totalHeightForWidth(kPowerPageWidth));
        settle();
    }

    std::string text(const uikit::KitLabel* label) const { return label->text().toStdString(); }
    std::string tileValue(std::size_t index) const { return text(page->panel()->strip()->tiles().at(index).value); }

    // The page in both languages and both appearances, checked for cut-off text.
    void screenshots(const std::string& state) {
        for (const char* lang : {"en", "ko"}) {
            kit.language.set(lang);
            for (Appearance appearance : {Appearance::light, Appearance::dark}) {
                QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
                fitToContent();
                const auto problems = clippedTexts(*page);
                EXPECT_TRUE(problems.empty()) << state << " " << lang << ": " << problems.front();
                saveScreenshot(*page, "power-page", state, appearance, lang);
            }
        }
        kit.language.set("en");
        QApplication::setPalette(uikit::KitTheme::standardPalette(Appearance::light));
        fitToContent();
    }

    TempDir dir;
    platform::ManualClock clock{kNoon};
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue fetchQueue{"fetch", clock};
    platform::ManualQueue readQueue{"read", clock};
    platform::ManualQueue logQueue{"log", clock};
    platform::InMemoryDefaultsStore defaults;
    controlcore::BatteryCareState intent{defaults};
    controlcore::HardwareCapabilityStore capabilities{mainQueue, fetchQueue, [] { return std::nullopt; }};
    FakePowerDaemonLink daemon{mainQueue};
    KitTestEnvironment kit;
    base::Published<std::vector<controlcore::SensorReading>> sensors{{}};
    controlcore::PowerSourceInfo reading;
    power::BatteryTelemetryLog log{
        {dir / "Quillmar/battery-telemetry.jsonl", dir / "Quillmar/only-power-cycle-study/samples.jsonl"},
        clock,
        logQueue};
    power::OnlyPowerEnergyStore study{{.logURL = dir / "Quillmar/only-power-cycle-study/samples.jsonl",
                                       .batteryMaximumCapacityPercent = [] { return std::optional<double>(88.4); },
                                       .startOfDay = [](auto now) { return now - hours(12); }}};
    power::PowerPageEnvironment environment{
        .intent = intent,
        .capabilities = capabilities,
        .daemon = daemon,
        .mainQueue = mainQueue,
        .clock = clock,
        .readPowerSource = [this] { return reading; },
        .readQueue = readQueue,
        .telemetryLog = log,
        .energyStore = study,
        .startOfDay = [](auto now) { return now - hours(12); },
        .sensors = sensors,
        .kit = kit.environment,
    };
    std::unique_ptr<QWidget> host;
    std::unique_ptr<PowerPage> page;
};

TEST_F(PowerPageView, ListsTheRowsInOrderWithTheStudyBannerUnderHeatProtection) {
    openPage(limitOn());
    auto* stack = page->widget()->layout();
    std::vector<QWidget*> order;
    for (int index = 0; index < stack->count(); ++index) {
        if (QWidget* widget = stack->itemAt(index)->widget(); widget && widget != page->applyStatusLabel())
            order.push_back(widget);
    }
    const std::vector<QWidget*> expected = {page->panel(),
                                            page->row(PowerFeature::chargeLimit),
                                            page->row(PowerFeature::chargeProtector),
                                            page->row(PowerFeature::safetyDrain),
                                            page->row(PowerFeature::heatProtection),
                                            page->banner(),
                                            page->row(PowerFeature::availabilityAlert)};
    EXPECT_EQ(order, expected);
    for (auto feature : {PowerFeature::chargeLimit, PowerFeature::chargeProtector, PowerFeature::heatProtection})
        EXPECT_FALSE(page->row(feature)->accessoryButton()->isVisible());
    EXPECT_TRUE(page->row(PowerFeature::safetyDrain)->accessoryButton()->isVisible());
    EXPECT_TRUE(page->row(PowerFeature::availabilityAlert)->accessoryButton()->isVisible());
    EXPECT_EQ(page->row(PowerFeature::safetyDrain)->inputs().accessoryColor, uikit::DS::orange());
    EXPECT_EQ(page->row(PowerFeature::availabilityAlert)->inputs().accessoryColor, uikit::DS::blue());
}

TEST_F(PowerPageView, LimitOnShowsTheDaemonsReadbackAndTheHistory) {
    intent.chargeLimit.set(90);  // the stored intent shows first, then the daemon's answer
    openPage(limitOn());
    EXPECT_TRUE(page->row(PowerFeature::chargeLimit)->toggleSwitch()->isChecked());
    EXPECT_TRUE(page->row(PowerFeature::chargeProtector)->toggleSwitch()->isChecked());
    EXPECT_FALSE(page->row(PowerFeature::heatProtection)->toggleSwitch()->isChecked());
    EXPECT_TRUE(page->row(PowerFeature::availabilityAlert)->toggleSwitch()->isChecked());
    EXPECT_EQ(text(page->panel()->chargeLimitCard()->valueLabel()), "80%");
    EXPECT_EQ(page->panel()->chargeLimitCard()->slider()->value(), 3);
    EXPECT_EQ(text(page->panel()->temperatureCard()->valueLabel()), "38\u00B0C");
    EXPECT_EQ(text(page->panel()->chargeChart()->card()->valueLabel()), "80%");
    EXPECT_EQ(text(page->panel()->chargeChart()->legendStatusLabel()), "Kept for 13 hours");
    EXPECT_EQ(text(page->panel()->temperatureChart()->card()->valueLabel()), "31\u00B0C");
    EXPECT_EQ(tileValue(0), "Adapter");
    EXPECT_EQ(tileValue(1), "On");
    EXPECT_EQ(tileValue(3), "Off");
    EXPECT_EQ(tileValue(5), "On");
    EXPECT_TRUE(daemon.batterySends.empty()) << "showing the readback sent nothing";
    EXPECT_FALSE(page->applyStatusLabel()->isVisible());
    screenshots("limit-on");
}

// The daemon answers but the Mac's hardware does not (it knows a battery but not its charge):
// the page says so, and the strip no longer shows a green "On" it cannot vouch for.
TEST_F(PowerPageView, WhileTheHardwareIsSilentThePageSaysWhatIsKnown) {
    openPage(limitOn());
    ASSERT_EQ(tileValue(1), "On");
    auto silent = limitOn();
    silent["battery_present"] = true;
    silent["battery_percent"] = nullptr;
    mainQueue.advance(power::PowerPageModel::kRefreshInterval);
    daemon.answerStateRead(silent);
    settle();
    EXPECT_TRUE(page->model().battery().hardwareSilent());
    EXPECT_TRUE(page->applyStatusLabel()->isVisible());
    EXPECT_EQ(text(page->applyStatusLabel()),
              "The Mac's hardware is not answering quillmar-node: whether the charge settings hold is unknown until "
              "it answers.");
    EXPECT_EQ(tileValue(0), "Adapter") << "this Mac's own reading";
    EXPECT_EQ(tileValue(1), "-");
    EXPECT_EQ(tileValue(2), "-");
    fitToContent();
    // The line reads as part of the page, its text where the cards' texts start, not against
    // the page's edge.
    auto* status = page->applyStatusLabel();
    auto* row = page->row(power::PowerFeature::chargeLimit);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(status->mapTo(page.get(), status->contentsRect().topLeft()).x(),
              row->titleLabel()->mapTo(page.get(), QPoint(0, 0)).x());
    screenshots("hardware-silent");

    silent["battery_percent"] = 81;
    mainQueue.advance(power::PowerPageModel::kRefreshInterval);
    daemon.answerStateRead(silent);
    settle();
    EXPECT_FALSE(page->model().battery().hardwareSilent());
    EXPECT_EQ(tileValue(1), "On");
}

// During a hang the daemon still answers with the figures it last read, dated by the hardware's
// last answer: once they are older than the daemon's passes allow, the page says the hardware is
// not answering, without waiting for the read to give up, and the chart's header no longer shows
// the last charge in green as if it were now's.
TEST_F(PowerPageView, ReadingsOlderThanTheHardwaresLastAnswerAllowsAreMarkedStaleAtOnce) {
    auto hanging = limitOn();
    hanging["battery_present"] = true;
    hanging["hardware_answered_at"] = std::chrono::duration<double>(kNoon.time_since_epoch()).count();
    openPage(hanging);
    auto* header = page->panel()->chargeChart()->card();
    ASSERT_FALSE(page->model().battery().hardwareSilent());
    EXPECT_FALSE(page->applyStatusLabel()->isVisible());
    EXPECT_EQ(tileValue(1), "On");
    const auto green = power::PowerToneColor::color(power::PowerTone::green);
    const auto grey = power::PowerToneColor::color(power::PowerTone::grey);
    ASSERT_EQ(header->valueLabel()->color(), green);
    EXPECT_EQ(text(header->subtitleLabel()), "Last 12 hours from the battery history");

    // No readback comes meanwhile: the page turns by itself once the readings are too old.
    mainQueue.advance(shared::HardwareAnswer::kReadingsGoStale + seconds(1));
    settle();
    EXPECT_TRUE(page->model().battery().hardwareSilent());
    EXPECT_EQ(text(page->applyStatusLabel()),
              "The Mac's hardware is not answering quillmar-node: whether the charge settings hold is unknown until "
              "it answers.");
    EXPECT_EQ(tileValue(1), "-");
    EXPECT_EQ(header->valueLabel()->color(), grey);
    EXPECT_NE(header->valueLabel()->color(), green);
    EXPECT_EQ(text(header->subtitleLabel()), "Not current: the hardware last answered 5 s ago");
    // The battery's temperature is the same hardware's last reading: marked the same way.
    auto* temperature = page->panel()->temperatureChart()->card();
    EXPECT_EQ(temperature->valueLabel()->color(), grey);
    EXPECT_EQ(text(temperature->subtitleLabel()), "Not current: the hardware last answered 5 s ago");

    // The daemon answers again with the same old time: still stale, and older.
    mainQueue.advance(power::PowerPageModel::kRefreshInterval);
    daemon.answerStateRead(hanging);
    settle();
    EXPECT_TRUE(page->model().battery().hardwareSilent());
    EXPECT_EQ(header->valueLabel()->color(), grey);
    fitToContent();
    screenshots("hardware-hang");

    // The hardware answers again: current, green, quiet.
    hanging["hardware_answered_at"] = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
    mainQueue.advance(power::PowerPageModel::kRefreshInterval);
    daemon.answerStateRead(hanging);
    settle();
    EXPECT_FALSE(page->model().battery().hardwareSilent());
    EXPECT_FALSE(page->applyStatusLabel()->isVisible());
    EXPECT_EQ(tileValue(1), "On");
    EXPECT_EQ(header->valueLabel()->color(), green);
    EXPECT_NE(text(page->panel()->temperatureChart()->card()->subtitleLabel()),
              "Not current: the hardware last answered 5 s ago");
}

// The daemon kept the limit but could not write it to the SMC: the switch keeps the user's
// choice, and the line under the panel, the strip's tile and the row all say it is not applied.
TEST_F(PowerPageView, ALimitTheHardwareRefusedSaysNotAppliedOnTheLineTheTileAndTheRow) {
    auto refused = limitOn();
    refused["status"] = "error";
    refused["last_charge_apply"] = {{"status", "error"}, {"summary", "SMC write of CH0B failed"}};
    openPage(refused);
    EXPECT_TRUE(page->row(PowerFeature::chargeLimit)->toggleSwitch()->isChecked());
    EXPECT_EQ(tileValue(1), "Not applied");
    EXPECT_EQ(tileValue(2), "Not applied");  // the protector rides on the same policy
    ASSERT_TRUE(page->applyStatusLabel()->isVisible());
    // In the user's words only: the daemon's own (English, technical) stay in its log.
    EXPECT_EQ(text(page->applyStatusLabel()),
              "Not applied: the daemon kept the setting, but the Mac did not take it. Charging follows the system "
              "until it does.");
    EXPECT_EQ(page->row(PowerFeature::chargeLimit)->inputs().statusText, "Not applied");
    EXPECT_EQ(page->row(PowerFeature::heatProtection)->inputs().statusText, std::nullopt);
    screenshots("refused");
}

// A battery whose firmware kept another end threshold than the one asked for: the line under
// the panel says the limit is not applied and gives the battery's reason, on two lines that
// fit in either language.
TEST_F(PowerPageView, ALimitTheBatteryRefusedGivesItsReasonUnderThePanel) {
    const std::string reason =
        "the battery's firmware set its charge end threshold to 80 % when asked for 60 %: it keeps only some "
        "thresholds";
    auto refused = limitOn();
    refused["status"] = "error";
    refused["last_charge_apply"] = {
        {"status", "error"}, {"error_code", "ERR_BATTERY_LIMIT_REFUSED"}, {"summary", reason}};
    openPage(refused);
    ASSERT_TRUE(page->applyStatusLabel()->isVisible());
    EXPECT_NE(text(page->applyStatusLabel()).find("\nReason: " + reason), std::string::npos)
        << text(page->applyStatusLabel());
    EXPECT_EQ(tileValue(1), "Not applied");
    screenshots("refused-with-reason");
}

// The adapter's state comes from the daemon's readback, every refresh, not from the local
// reading that comes every ten seconds: a pulled adapter shows within one refresh.
// Counts the paints of a widget and of everything in it.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget& root) : root_(root) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget && (widget == &root_ || root_.isAncestorOf(widget))) ++count;
        return false;
    }

private:
    QWidget& root_;
};

// Every sensor pass and every readback hand the panel its figures again: the same figures draw
// nothing, a changed one is drawn.
TEST_F(PowerPageView, ReadingsThatChangeNothingRepaintNothing) {
    openPage(limitOn());
    const auto pass = [this](const json& state) {
        mainQueue.advance(power::PowerPageModel::kRefreshInterval);
        sensors.set(sensors.value());
        settle();
        ASSERT_EQ(daemon.outstandingStateReads(), 1u);
        daemon.answerStateRead(state);
        settle();
    };
    pass(limitOn());  // the battery history's first reading comes in
    PaintCounter paints(*page);
    pass(limitOn());
    pass(limitOn());
    EXPECT_EQ(paints.count, 0);
    // Nor is the history copied to be handed again: the chart holds the page's own records.
    EXPECT_FALSE(page->telemetry().telemetryRecords().empty());
    EXPECT_EQ(page->panel()->chargeChart()->inputs().records.get().data(), page->telemetry().telemetryRecords().data());

    auto lower = limitOn();
    lower["target_charge_limit"] = 70;
    pass(lower);
    EXPECT_EQ(text(page->panel()->chargeLimitCard()->valueLabel()), "70%");
    EXPECT_GT(paints.count, 0);
}

TEST_F(PowerPageView, ThePowerSourceFollowsTheDaemonWithinOneRefresh) {
    auto plugged = limitOn();
    plugged["external_power_connected"] = true;
    openPage(plugged);
    EXPECT_EQ(tileValue(0), "Adapter");

    auto pulled = plugged;
    pulled["external_power_connected"] = false;
    mainQueue.advance(power::PowerPageModel::kRefreshInterval);
    settle();
    ASSERT_EQ(daemon.outstandingStateReads(), 1u);
    daemon.answerStateRead(pulled);
    settle();
    ASSERT_EQ(reading.powerSourceState, "AC Power") << "the local reading still says plugged in";
    EXPECT_EQ(tileValue(0), "Battery");
    kit.language.set("ko");
    settle();
    EXPECT_EQ(tileValue(0), "배터리");
}

TEST_F(PowerPageView, DrainRunningShowsItsTargetInTheStripAndTheRow) {
    openPage(drainRunning());
    EXPECT_TRUE(page->row(PowerFeature::safetyDrain)->toggleSwitch()->isChecked());
    EXPECT_EQ(tileValue(3), "70% \u26A1");
    EXPECT_EQ(text(page->panel()->chargeLimitCard()->valueLabel()), "70%");
    screenshots("drain-running");

    // A wait reported by the daemon counts down on the page without asking again.
    auto waiting = drainRunning();
    waiting["safety_drain_active"] = false;
    waiting["safety_drain_auto_wait_seconds"] = 125;
    page->model().battery().applyPowerReadback(shared::PowerPolicyState::fromObject(waiting),
                                               power::BatteryPolicyModel::ReadbackFields::all);
    settle();
    EXPECT_EQ(tileValue(3), "70% (2:05)");
    mainQueue.advance(seconds(5));
    settle();
    EXPECT_EQ(tileValue(3), "70% (2:00)");
    // The page's own periodic readback asks, one read at a time; the countdown adds nothing.
    EXPECT_EQ(daemon.outstandingStateReads(), 1u);
    screenshots("drain-waiting");
}

TEST_F(PowerPageView, HeatProtectionColoursTheTemperatureCardAndMarksTheTarget) {
    reading.temperature = 36.2;
    openPage(heatProtection());
    EXPECT_TRUE(page->row(PowerFeature::heatProtection)->toggleSwitch()->isChecked());
    EXPECT_EQ(tileValue(4), "On");
    EXPECT_EQ(text(page->panel()->temperatureChart()->card()->valueLabel()), "36\u00B0C");
    EXPECT_EQ(page->panel()->temperatureChart()->card()->valueLabel()->color(), uikit::DS::red());
    EXPECT_EQ(page->panel()->temperatureChart()->badgeText().toStdString(), "Limit 35\u00B0");
    screenshots("heat-protection");
}

// The temperature line is the last hour's, picked again at the history's own pace: a sensor
// pass a few seconds on leaves the line as drawn, even where the hour's edge has just passed a
// sample; without a new reading of the history, the line still moves on with the clock.
TEST_F(PowerPageView, TheTemperatureLineMovesOnAtTheHistorysPace) {
    openPage(limitOn());
    auto* chart = page->panel()->temperatureChart();
    const auto before = chart->inputs().samples;
    ASSERT_GE(before.size(), 10u);
    ASSERT_EQ(before.front().timestamp, kNoon - hours(1)) << "a sample sits on the hour's edge";

    PaintCounter paints(*chart);
    clock.setNow(kNoon + seconds(5));
    sensors.set(sensors.value());
    settle();
    EXPECT_EQ(chart->inputs().samples.front().timestamp, kNoon - hours(1));
    EXPECT_EQ(paints.count, 0);

    clock.setNow(kNoon + minutes(30));
    sensors.set(sensors.value());
    settle();
    const auto& after = chart->inputs().samples;
    ASSERT_FALSE(after.empty());
    EXPECT_LT(after.size(), before.size());
    EXPECT_GE(after.front().timestamp, kNoon + minutes(30) - hours(1));
    EXPECT_EQ(after.back().timestamp, before.back().timestamp);
    EXPECT_GT(paints.count, 0);
}

TEST_F(PowerPageView, OneTemperatureSampleIsDrawnAsAPointNotAWedge) {
    dir.write("Quillmar/battery-telemetry.jsonl", "");  // a fresh install: the page records the first reading
    openPage(limitOn());
    auto* chart = page->panel()->temperatureChart();
    ASSERT_EQ(chart->inputs().samples.size(), 1u);
    // The plot's left half holds no trace of the reading: only the dot at "now" shows it.
    const QImage image = chart->plot()->grab().toImage();
    int coloured = 0;
    for (int x = 40; x < image.width() / 2; ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            const bool targetLine = c.hue() >= 15 && c.hue() <= 50;  // the orange dashes
            if (c.saturation() > 90 && c.alpha() > 0 && !targetLine) ++coloured;
        }
    EXPECT_EQ(coloured, 0);
    for (const char* lang : {"en", "ko"}) {
        kit.language.set(lang);
        for (Appearance appearance : {Appearance::light, Appearance::dark}) {
            QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
            fitToContent();
            saveScreenshot(*chart, "power-temperature-chart", "one-sample", appearance, lang);
        }
    }
}

TEST_F(PowerPageView, WithTheDaemonUnreachableThePageKeepsTheStoredIntentAndSaysSoOnASend) {
    intent.batteryLimitEnabled.set(true);
    intent.chargeLimit.set(70);
    intent.chargeProtectorEnabled.set(false);
    intent.heatProtectionEnabled.set(true);
    openPage(std::nullopt, std::nullopt);
    EXPECT_TRUE(page->row(PowerFeature::chargeLimit)->toggleSwitch()->isChecked());
    EXPECT_EQ(text(page->panel()->chargeLimitCard()->valueLabel()), "70%");
    EXPECT_EQ(tileValue(5), "Checking") << "the alert state is not known";

    QTest::mouseClick(page->row(PowerFeature::chargeProtector)->toggleSwitch(), Qt::LeftButton);
    settle();
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    EXPECT_TRUE(daemon.batterySends[0].configuration.chargeProtector);
    completeSend(Outcome::unreachable, std::nullopt);
    EXPECT_TRUE(page->row(PowerFeature::chargeProtector)->toggleSwitch()->isChecked()) << "the user's choice is kept";
    EXPECT_TRUE(page->applyStatusLabel()->isVisible());
    EXPECT_EQ(text(page->applyStatusLabel()), "Not applied: the daemon did not answer. Your choice is kept.");
    fitToContent();
    screenshots("daemon-unreachable");
}

// The line above the rows comes with a send and goes with its answer; the rows under it stay
// where they are, so a second click lands where the first did.
TEST_F(PowerPageView, TheStatusLineComingAndGoingMovesNoRow) {
    openPage(limitOn());
    fitToContent();
    auto* limitSwitch = page->row(PowerFeature::chargeLimit)->toggleSwitch();
    const auto where = [&] { return limitSwitch->mapTo(page.get(), QPoint(0, 0)); };
    ASSERT_FALSE(page->applyStatusLabel()->isVisible());
    const QPoint before = where();

    QTest::mouseClick(page->row(PowerFeature::chargeProtector)->toggleSwitch(), Qt::LeftButton);
    settle();
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    completeSend(Outcome::unreachable, std::nullopt);
    ASSERT_TRUE(page->applyStatusLabel()->isVisible());
    page->widget()->layout()->activate();
    settle();
    EXPECT_EQ(where(), before) << "the line came and pushed the rows down";
}

TEST_F(PowerPageView, TheChargeSliderSendsOnTheKeyboardAndCoalescesADrag) {
    openPage(limitOn());
    auto* slider = page->panel()->chargeLimitCard()->slider();
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Left);
    settle();
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    EXPECT_EQ(daemon.batterySends[0].configuration.limit, 70);
    completeSend(Outcome::accepted, limitOn());
    EXPECT_EQ(text(page->panel()->chargeLimitCard()->valueLabel()), "70%") << "an accepted send keeps the user's value";

    // A drag across four steps while the daemon is slow: the first step goes out, the last
    // follows once it is answered, the ones between are never sent.
    daemon.batterySends.clear();
    slider->setSliderDown(true);
    for (int index : {2, 1, 0, 4, 5}) slider->setValue(index);
    slider->setSliderDown(false);
    settle();
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    EXPECT_EQ(daemon.batterySends[0].configuration.limit, 60);
    completeSend(Outcome::accepted, limitOn());
    ASSERT_EQ(daemon.batterySends.size(), 2u);
    EXPECT_EQ(daemon.batterySends[1].configuration.limit, 100);
}

// Scrolling the page with the pointer over the limit slider scrolls the page: it never moves
// the limit, let alone sends one. Once the user gave the slider the focus, the wheel moves it
// and what it shows is what went out.
TEST_F(PowerPageView, TheWheelOverTheLimitSliderScrollsThePageUntilTheSliderHasTheFocus) {
    openPage(limitOn());
    page->setFixedHeight(420);
    settle();
    auto* slider = page->panel()->chargeLimitCard()->slider();
    page->ensureWidgetVisible(slider);
    settle();
    // The keyboard focus is elsewhere, as when the user reads the page.
    slider->clearFocus();
    ASSERT_FALSE(slider->hasFocus());
    const int before = page->verticalScrollBar()->value();
    ASSERT_LT(before, page->verticalScrollBar()->maximum());
    turnWheel(*slider, -2);
    settle();
    EXPECT_TRUE(daemon.batterySends.empty());
    EXPECT_EQ(text(page->panel()->chargeLimitCard()->valueLabel()), "80%");
    EXPECT_GT(page->verticalScrollBar()->value(), before) << "the page scrolls on";

    slider->setFocus(Qt::TabFocusReason);
    turnWheel(*slider, -1);
    settle();
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    EXPECT_EQ(daemon.batterySends[0].configuration.limit, 70);
    EXPECT_EQ(text(page->panel()->chargeLimitCard()->valueLabel()), "70%");
}

TEST_F(PowerPageView, ATapOnAMarkSetsTheLimitAndAReadbackMovesTheSliderWithoutSending) {
    openPage(limitOn());
    auto* strip = page->panel()->chargeLimitCard()->marksStrip();
    const auto marks =
        power::PowerContractPanelModel::marks(power::PowerContractPanelModel::chargeLimitCard(), 80, strip->width());
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(static_cast<int>(marks[2].x), 26));
    settle();
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    EXPECT_EQ(daemon.batterySends[0].configuration.limit, 70);
    completeSend(Outcome::accepted, limitOn());

    daemon.batterySends.clear();
    auto state = limitOn();
    state["target_charge_limit"] = 60;
    state["max_battery_temp"] = 42.0;
    page->model().battery().applyPowerReadback(shared::PowerPolicyState::fromObject(state),
                                               power::BatteryPolicyModel::ReadbackFields::all);
    settle();
    mainQueue.advance(seconds(1));
    settle();
    EXPECT_EQ(page->panel()->chargeLimitCard()->slider()->value(), 1);
    EXPECT_EQ(text(page->panel()->temperatureCard()->valueLabel()), "42\u00B0C");
    EXPECT_TRUE(daemon.batterySends.empty());
}

TEST_F(PowerPageView, WithoutBatteryControlNothingReactsAndOnceKnownThePageIsDimmed) {
    auto profile = capabilities.profile.value();
    profile.supportsBatterySMCControl = false;
    capabilities.profile.set(profile);
    capabilities.isLoaded.set(false);
    openPage(limitOn());
    EXPECT_FALSE(page->content()->isEnabled());
    EXPECT_EQ(page->contentOpacity(), 1.0) << "not dimmed while the profile is loading";
    capabilities.isLoaded.set(true);
    settle();
    EXPECT_EQ(page->contentOpacity(), 0.48);
    QTest::mouseClick(page->row(PowerFeature::chargeProtector)->toggleSwitch(), Qt::LeftButton);
    QTest::keyClick(page->panel()->chargeLimitCard()->slider(), Qt::Key_Left);
    settle();
    EXPECT_TRUE(daemon.batterySends.empty());
    screenshots("no-battery-control");
}

// Dimmed, the page looks as drawn at its opacity over the window's colour, and a chart that
// draws again redraws nothing else of the page beneath it.
TEST_F(PowerPageView, ADimmedPageShowsAtItsOpacityAndAChartRepaintsAlone) {
    auto profile = capabilities.profile.value();
    profile.supportsBatterySMCControl = false;
    capabilities.profile.set(profile);
    openPage(limitOn());
    ASSERT_EQ(page->contentOpacity(), 0.48);

    const QImage shown = onScreen(*page->viewport());
    const QImage plain = page->content()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor window = uikit::KitTheme::color(uikit::DS::bg(), *page);
    const auto blend = [](int content, int under) { return qRound(0.48 * content + 0.52 * under); };
    int worst = 0;
    for (int y = 0; y < std::min(shown.height(), plain.height()); ++y) {
        for (int x = 0; x < std::min(shown.width(), plain.width()); ++x) {
            const QColor on(shown.pixel(x, y));
            const QColor drawn(plain.pixel(x, y));
            worst = std::max({worst, std::abs(on.red() - blend(drawn.red(), window.red())),
                              std::abs(on.green() - blend(drawn.green(), window.green())),
                              std::abs(on.blue() - blend(drawn.blue(), window.blue()))});
        }
    }
    EXPECT_LE(worst, 2);

    // Every paint but the chart's own must stay within the chart's area.
    struct Paints : QObject {
        std::vector<std::string> outside;
        QWidget* chart = nullptr;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
            auto* widget = static_cast<QWidget*>(watched);
            if (widget == chart || chart->isAncestorOf(widget)) return false;
            const QRect area(widget->mapFromGlobal(chart->mapToGlobal(QPoint(0, 0))), chart->size());
            if (!static_cast<QPaintEvent*>(event)->region().subtracted(area).isEmpty())
                outside.push_back(widget->metaObject()->className());
            return false;
        }
    } paints;
    paints.chart = page->panel()->temperatureChart();
    qApp->installEventFilter(&paints);
    paints.chart->update();
    settle();
    qApp->removeEventFilter(&paints);
    EXPECT_TRUE(paints.outside.empty()) << paints.outside.size() << " painted beyond the chart, first "
                                        << (paints.outside.empty() ? "" : paints.outside.front());
}

// A chart covers its whole rect in the card's own colour, so a chart drawn again (each reading of
// the history) paints nothing behind it: neither its card nor the panels under the card. What
// shows is the card as before, light and dark.
TEST_F(PowerPageView, AChartRepaintsNothingBehindItAndSitsOnItsCardsColour) {
    openPage(limitOn());
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
        settle();
        for (QWidget* chart : {page->panel()->chargeChart()->plot(), page->panel()->temperatureChart()->plot()}) {
            struct Paints : QObject {
                QWidget* chart = nullptr;
                std::vector<std::string> others;
                bool eventFilter(QObject* watched, QEvent* event) override {
                    if (event->type() == QEvent::Paint && watched != chart && watched->isWidgetType())
                        others.push_back(watched->metaObject()->className());
                    return false;
                }
            } paints;
            paints.chart = chart;
            qApp->installEventFilter(&paints);
            chart->update();
            settle();
            qApp->removeEventFilter(&paints);
            EXPECT_TRUE(paints.others.empty()) << paints.others.size() << " others painted, first "
                                               << (paints.others.empty() ? "" : paints.others.front());

            // The card's inside just left of the chart and the chart's own top-left corner.
            const QImage shown = onScreen(*page->viewport());
            const QPoint corner = chart->mapTo(page->viewport(), QPoint(0, 0));
            const auto pixel = [&](QPoint at) {
                return QColor(shown.pixel((QPointF(at) * chart->devicePixelRatioF()).toPoint()));
            };
            EXPECT_EQ(pixel(corner), pixel(corner - QPoint(4, 0))) << KitViewTest::themeName(appearance);
        }
    }
    QApplication::setPalette(uikit::KitTheme::standardPalette(Appearance::light));
}

TEST_F(PowerPageView, TheDrainTargetSheetSendsTheChoiceAndClosesOnceTaken) {
    openPage(limitOn());
    QTest::mouseClick(page->row(PowerFeature::safetyDrain)->accessoryButton(), Qt::LeftButton);
    settle();
    auto* sheet = page->safetyDrainTargetModal();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return sheet->isVisible(); }));
    ASSERT_EQ(sheet->rows().size(), 5u);
    EXPECT_TRUE(sheet->rows()[0]->option().isSelected);
    for (const char* lang : {"en", "ko"}) {
        kit.language.set(lang);
        settle();
        EXPECT_TRUE(clippedTexts(*sheet).empty()) << lang;
        saveScreenshot(*sheet, "power-drain-target", "auto", Appearance::light, lang);
    }
    EXPECT_EQ(sheet->rows()[3]->option().title, "60%까지") << "the sheet follows the language";
    kit.language.set("en");
    QTest::mouseClick(sheet->rows()[3], Qt::LeftButton);  // down to 60
    settle();
    ASSERT_EQ(daemon.batterySends.size(), 1u);
    const auto& sent = daemon.batterySends[0].configuration;
    EXPECT_EQ(sent.safetyDrainTarget, 60);
    EXPECT_TRUE(sent.safetyDrain);
    EXPECT_TRUE(sent.enabled);
    EXPECT_TRUE(processEventsUntil([&] { return page->safetyDrainTargetModal() == nullptr; }));
    EXPECT_FALSE(page->model().isSafetyDrainTargetPickerPresented());
}

TEST_F(PowerPageView, TheAlertSheetEditsTheFormAndClosesWhenTheDaemonSaved) {
    openPage(limitOn());
    QTest::mouseClick(page->row(PowerFeature::availabilityAlert)->accessoryButton(), Qt::LeftButton);
    settle();
    auto* sheet = page->alertSettingsModal();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->userIDField()->text().toStdString(), "studio-mac");
    EXPECT_TRUE(sheet->webhookField()->text().isEmpty()) << "the daemon never hands the address back";
    EXPECT_EQ(sheet->intervalPicker()->currentIndex(), 1);
    QTest::keyClicks(sheet->webhookField(), "http://hooks.example.com/q");
    EXPECT_EQ(sheet->webhookBadge()->model().text(), "An https:// address is needed");
    sheet->webhookField()->clear();
    QTest::keyClicks(sheet->webhookField(), "https://hooks.example.com/q");
    EXPECT_EQ(sheet->webhookBadge()->model().text(), "HTTPS address");
    for (const char* lang : {"en", "ko"}) {
        kit.language.set(lang);
        settle();
        const auto problems = clippedTexts(*sheet);
        EXPECT_TRUE(problems.empty()) << lang << ": " << problems.front();
        saveScreenshot(*sheet, "power-alert-settings", "https", Appearance::light, lang);
    }
    EXPECT_EQ(sheet->windowTitle().toStdString(), "알림 설정") << "the sheet follows the language";
    kit.language.set("en");
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(daemon.alertSaves.size(), 1u);
    EXPECT_EQ(daemon.alertSaves[0].webhookURL, "https://hooks.example.com/q");
    EXPECT_EQ(daemon.alertSaves[0].userID, "studio-mac");
    daemon.answerAlertSave(alertSettings(true));
    settle();
    EXPECT_TRUE(processEventsUntil([&] { return page->alertSettingsModal() == nullptr; }));
}

TEST_F(PowerPageView, TheStudyBannerOpensTodaysFiguresLoadedOffTheMainQueue) {
    writeStudy();
    openPage(limitOn());
    QTest::mouseClick(page->banner()->openButton(), Qt::LeftButton);
    settle();
    auto* sheet = page->energyModal();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return sheet->isVisible(); }));
    settle();
    EXPECT_EQ(sheet->model().snapshot().samples.size(), 80u);
    EXPECT_EQ(text(sheet->cells()[5].value), "212");
    EXPECT_EQ(text(sheet->cells()[6].value), "88%");
    EXPECT_NE(text(sheet->chart()->currentLabel()), "\u2014");
    EXPECT_EQ(sheet->gridColumns(), 3);
    for (const char* lang : {"en", "ko"}) {
        kit.language.set(lang);
        for (Appearance appearance : {Appearance::light, Appearance::dark}) {
            QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
            settle();
            const auto problems = clippedTexts(*sheet);
            EXPECT_TRUE(problems.empty()) << lang << ": " << problems.front();
            saveScreenshot(*sheet, "power-energy-modal", "study-day", appearance, lang);
        }
    }
    // Narrower sheet, fewer columns.
    sheet->resize(640, 560);
    settle();
    EXPECT_EQ(sheet->gridColumns(), 3);
    sheet->close();
    EXPECT_TRUE(processEventsUntil([&] { return page->energyModal() == nullptr; }));
}

// Each chart keeps its scale and grid drawn from one repaint to the next: after each change of
// what they show (the target, the appearance, the language, the width) a chart that has drawn
// before must look exactly like one drawn for the first time.
TEST(PowerChartsView, AChartRedrawnAfterAChangeLooksAsIfDrawnAfresh) {
    KitTestEnvironment kit;
    platform::ManualClock clock{kNoon};
    std::vector<power::BatteryTelemetryRecord> records;
    std::vector<power::BatteryTemperatureSample> samples;
    for (int index = 0; index < 30; ++index) {
        const auto at = kNoon - minutes(12 * (30 - index));
        records.push_back({.timestamp = at, .percent = 60 + index, .temperature = 30 + index % 4, .isCharging = true});
        samples.push_back({.id = static_cast<std::uint64_t>(index), .value = 30.0 + index % 4, .timestamp = at});
    }
    struct Look {
        std::int64_t limit = 80;
        double temperature = 35;
        int width = 480;
    };
    const auto drawCharts = [&](power::BatteryHourlyBarsWidget& charge, power::BatteryTemperatureWidget& heat,
                                const Look& look) {
        charge.setInputs(
            {.records = records, .currentPercent = 89, .targetLimit = look.limit, .hasPersistentLog = true});
        heat.setInputs({.samples = samples, .currentTemp = 33.0, .targetTemp = look.temperature});
        for (QWidget* chart : {static_cast<QWidget*>(&charge), static_cast<QWidget*>(&heat)}) {
            chart->setFixedWidth(look.width);
            chart->show();
        }
        QApplication::processEvents();
        return std::pair{charge.plot()->grab().toImage(), heat.plot()->grab().toImage()};
    };
    power::BatteryHourlyBarsWidget charge(kit.environment, clock);
    power::BatteryTemperatureWidget heat(kit.environment);
    Look look;
    drawCharts(charge, heat, look);

    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"targets", [&] { look = {.limit = 60, .temperature = 40, .width = look.width}; }},
        {"dark", [] { QApplication::setPalette(uikit::KitTheme::standardPalette(Appearance::dark)); }},
        {"korean", [&] { kit.language.set("ko"); }},
        {"width", [&] { look.width = 620; }},
    };
    for (const auto& [name, change] : changes) {
        change();
        const auto drawn = drawCharts(charge, heat, look);
        power::BatteryHourlyBarsWidget freshCharge(kit.environment, clock);
        power::BatteryTemperatureWidget freshHeat(kit.environment);
        const auto fresh = drawCharts(freshCharge, freshHeat, look);
        EXPECT_EQ(drawn.first, fresh.first) << "charge chart after " << name;
        EXPECT_EQ(drawn.second, fresh.second) << "temperature chart after " << name;
    }
    kit.language.set("en");
    QApplication::setPalette(uikit::KitTheme::standardPalette(Appearance::light));
}

// The history is read again every ten seconds and the twelve-hour window creeps with the clock,
// six tenths of a pixel a minute on a plot 432 pixels wide: a reading that moves no point by a
// pixel from where it was drawn repaints nothing; moves that add up to a pixel, a new charge and
// a new width draw the line again.
TEST(PowerChartsView, TheChargeChartRepaintsOnlyWhenItsLineMovesByAPixel) {
    KitTestEnvironment kit;
    platform::ManualClock clock{kNoon};
    // Six hours a minute apart, well inside the window: no record leaves it meanwhile.
    std::vector<power::BatteryTelemetryRecord> records;
    for (int minute = 360; minute >= 1; --minute)
        records.push_back({.timestamp = kNoon - minutes(minute),
                           .percent = 40 + minute % 30,
                           .temperature = 31.0,
                           .isCharging = false});
    power::BatteryHourlyBarsWidget charge(kit.environment, clock);
    charge.setFixedWidth(480);
    const auto read = [&] {  // the history as the log hands it back: a new list each time
        charge.setInputs({.records = std::vector(records), .currentPercent = 80, .hasPersistentLog = true});
        QApplication::processEvents();
    };
    read();
    charge.show();
    ASSERT_TRUE(processEventsUntil([&] { return charge.plot()->isVisible(); }));
    // A minute moves the line six tenths of a device pixel at any scale: the plot is 432 device
    // pixels wide, the chart's width less the card around it and the 50 points of scale and inset.
    const double ratio = charge.plot()->devicePixelRatioF();
    const int around = charge.width() - charge.plot()->width();
    charge.setFixedWidth(around + 50 + static_cast<int>(std::lround(432 / ratio)));
    QApplication::processEvents();

    PaintCounter paints(*charge.plot());
    struct Step {
        const char* name;
        std::function<void()> change;
        int paints;  // in all, since the counting began
    };
    const std::vector<Step> steps = {
        {"ten seconds on", [&] { clock.advance(seconds(10)); }, 0},
        {"a minute on", [&] { clock.advance(seconds(50)); }, 0},
        {"two minutes on: a pixel since it was drawn", [&] { clock.advance(minutes(1)); }, 1},
        {"three minutes on: half a pixel since", [&] { clock.advance(minutes(1)); }, 1},
        {"a new charge",
         [&] {
             records.push_back({.timestamp = clock.now(), .percent = 79, .temperature = 31.0, .isCharging = false});
         },
         2},
        {"the same history read again", [] {}, 2},
        {"wider", [&] { charge.setFixedWidth(charge.width() + 140); }, 3},
    };
    for (const auto& step : steps) {
        step.change();
        read();
        EXPECT_EQ(paints.count, step.paints) << step.name;
    }
}

// The line's layer is stroked again once the line has moved a device pixel away from the one
// drawn, or its newest point (where the chart marks it) has; a point added or dropped within a
// pixel of the line, or let go of at the left edge, draws the same picture and lays the line
// already drawn.
TEST(PowerChartsView, TheLineLayerStrokesAgainOnlyForAMoveOfADevicePixel) {
    using Stretches = power::ChartLineLayer::Stretches;
    const Stretches drawn{{{0.5, 20}, {40, 30}, {70, 25}}, {{90, 60}, {120, 50}}};
    const auto changed = [&](const std::function<void(Stretches&)>& change) {
        Stretches line = drawn;
        change(line);
        return line;
    };
    const auto newestMoved = [&](double dx, double dy) {
        return changed([&](Stretches& line) {
            line.back().back().x += dx;
            line.back().back().y += dy;
        });
    };
    struct Case {
        const char* name;
        double pixelRatio;
        Stretches then;
        std::size_t renders;
    };
    const std::vector<Case> cases = {
        {"the same points", 1, drawn, 1},
        {"the newest nine tenths of a pixel across", 1, newestMoved(0.9, 0), 1},
        {"the newest nine tenths of a pixel up", 1, newestMoved(0, -0.9), 1},
        {"the newest a pixel across", 1, newestMoved(1, 0), 2},
        {"the newest six tenths of a point on at twice the scale", 2, newestMoved(0.6, 0), 2},
        {"the newest four tenths of a point up at twice the scale", 2, newestMoved(0, 0.4), 1},
        {"the whole line a pixel down", 1, changed([](Stretches& line) {
             for (auto& stretch : line)
                 for (auto& point : stretch) point.y += 1;
         }),
         2},
        {"a middle point a pixel off the line", 1, changed([](Stretches& line) { line.front()[1].y += 1.5; }), 2},
        {"a point added half a pixel on, level", 1, changed([](Stretches& line) {
             line.back().push_back({120.5, 50});
         }),
         1},
        {"a point added ten pixels on", 1, changed([](Stretches& line) {
             line.back().push_back({130, 50});
         }),
         2},
        {"the oldest point let go of at the left edge", 1,
         changed([](Stretches& line) { line.front().erase(line.front().begin()); }), 1},
        {"a point dropped in the middle", 1,
         changed([](Stretches& line) { line.front().erase(line.front().begin() + 1); }), 2},
        {"the oldest point at the left edge moved a pixel", 1, changed([](Stretches& line) { line.front()[0].y += 1; }),
         2},
        {"one stretch less", 1, Stretches{drawn.front()}, 2},
    };
    for (const auto& test : cases) {
        power::ChartLineLayer layer;
        const power::ChartLineLayer::Look look{
            .size = QSize(160, 80), .pixelRatio = test.pixelRatio, .color = 0xff0000ff};
        QImage target(look.size * test.pixelRatio, QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(test.pixelRatio);
        QPainter painter(&target);
        const auto stroke = [](QPainter& line, const Stretches& stretches) {
            line.setPen(QPen(Qt::blue, 3));
            for (const auto& stretch : stretches) line.drawPath(power::PowerChartPainting::polyline(stretch));
        };
        layer.drawOver(painter, look, drawn, stroke);
        EXPECT_TRUE(layer.shows(look, drawn)) << test.name;
        layer.drawOver(painter, look, test.then, stroke);
        EXPECT_EQ(layer.renders(), test.renders) << test.name;
        auto other = look;
        other.color = 0xff00ff00;
        EXPECT_FALSE(layer.shows(other, test.then)) << test.name << ": another colour";
    }
}

// The newest point's time is now, on the plot's right edge, and a full charge is on its top edge:
// the marker there is drawn whole, on the charge and the temperature chart alike.
TEST(PowerChartsView, TheNewestPointsMarkerIsDrawnWhole) {
    KitTestEnvironment kit;
    platform::ManualClock clock{kNoon};
    std::vector<power::BatteryTelemetryRecord> records;
    std::vector<power::BatteryTemperatureSample> samples;
    for (int minute = 30; minute >= 0; --minute) {
        const auto at = kNoon - minutes(minute);
        records.push_back({.timestamp = at, .percent = 100, .temperature = 30.0, .isCharging = false});
        samples.push_back({.id = static_cast<std::uint64_t>(minute), .value = 30.0, .timestamp = at});
    }
    power::BatteryHourlyBarsWidget charge(kit.environment, clock);
    power::BatteryTemperatureWidget heat(kit.environment);
    charge.setInputs({.records = records, .currentPercent = 100, .hasPersistentLog = true});
    heat.setInputs({.samples = samples, .currentTemp = 30.0, .targetTemp = 40});
    for (QWidget* chart : {static_cast<QWidget*>(&charge), static_cast<QWidget*>(&heat)}) {
        chart->setFixedWidth(480);
        chart->show();
    }
    QApplication::processEvents();

    struct Chart {
        const char* name;
        QWidget* plot;
        QColor marker;
        bool topEdge;  // the marker sits on the plot's top edge
    };
    const std::vector<Chart> charts = {
        {"charge", charge.plot(), uikit::KitTheme::color(uikit::DS::blue(), *charge.plot()), true},
        {"temperature", heat.plot(),
         uikit::KitTheme::color(power::PowerToneColor::color(heat.valueTone()), *heat.plot()), false},
    };
    for (const auto& chart : charts) {
        const QImage image = chart.plot->grab().toImage();
        const auto isMarker = [&](int x, int y) {
            const QColor c = image.pixelColor(x, y);
            return std::abs(c.red() - chart.marker.red()) + std::abs(c.green() - chart.marker.green()) +
                       std::abs(c.blue() - chart.marker.blue()) <
                   24;
        };
        int onTheEdge = 0;
        for (int y = 0; y < image.height(); ++y) onTheEdge += isMarker(image.width() - 1, y);
        if (chart.topEdge)
            for (int x = 0; x < image.width(); ++x) onTheEdge += isMarker(x, 0);
        EXPECT_EQ(onTheEdge, 0) << chart.name << ": the marker runs off the chart";
        // Whole: the marker near the edge is as high as it is wide (the line alone is three
        // pixels high, a marker cut in half five).
        int top = image.height(), bottom = -1;
        for (int x = image.width() - 12; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (isMarker(x, y)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        EXPECT_GE(bottom - top + 1, 7) << chart.name << ": no whole marker at now";
    }
}

}  // namespace
}  // namespace quillmar::testing
