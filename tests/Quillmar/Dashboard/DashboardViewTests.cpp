// The dashboard page drawn offscreen from recorded daemon states (normal, hot, on battery,
// daemon unreachable): what each must show, the sheets and the alert it presents, its
// buttons, and screenshots of every state in English and Korean, light and dark.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <memory>

#include "Quillmar/Dashboard/ActivityPressureCard.h"
#include "Quillmar/Dashboard/CompactRuntimePill.h"
#include "Quillmar/Dashboard/DashboardIconTile.h"
#include "Quillmar/Dashboard/DashboardMiniMetric.h"
#include "Quillmar/Dashboard/DashboardPage.h"
#include "Quillmar/Dashboard/DashboardPanelFrame.h"
#include "Quillmar/Dashboard/DashboardSheetHeader.h"
#include "Quillmar/Dashboard/DashboardStatusCard.h"
#include "Quillmar/Dashboard/EventTickerRow.h"
#include "Quillmar/Dashboard/MiniTelemetryChart.h"
#include "Quillmar/Dashboard/MiniTelemetryChartGeometry.h"
#include "Quillmar/Dashboard/PressureDetailModal.h"
#include "Quillmar/Dashboard/PressureStatusRail.h"
#include "Quillmar/Dashboard/SensorTemperatureModal.h"
#include "Quillmar/UIKit/ContractActionButton.h"
#include "Quillmar/UIKit/ContractBadge.h"
#include "Quillmar/UIKit/ContractPanel.h"
#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "tests/Quillmar/Dashboard/DashboardTestSupport.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using dashboard::DashboardPage;
using dashboard::PressureDetail;
using uikit::Appearance;

// The page area of the app's 1100-point window beside its sidebar.
constexpr int kDashboardPageWidth = 868;

// Goes through UTF-8, so the Korean literals in these tests compare byte for byte and a failed
// expectation prints readable text.
std::string text(const uikit::KitLabel* label) {
    return label->text().toStdString();
}

// Recorded daemon states.
void scriptHotDaemon(FakeDashboardDaemon& daemon) {
    // Starts from the healthy script because reply() replaces a command's stored answer whole.
    // What is not overridden below, such as the hardware profile and the event log, stays healthy;
    // calling this last would wipe out the hot values.
    scriptHealthyDaemon(daemon);
    daemon.reply("get_status",
                 json{{"status", "ok"}, {"cpu_temp", 96.4}, {"fan0", 5600}, {"fan1", 5800}, {"battery_percent", 77}});
    // The first two figures are the CPU shares that the hot-state test sees on the rail: 55.0 +
    // 38.5 = 93.5 %, expected there as 0.935. The fields are positional, so changing their order
    // would quietly move a figure to another card.
    daemon.reply("get_system_snapshot",
                 systemSnapshotReply({55.0, 38.5, 6.5, 1104, 7302, "critical", 15.5 * kGiB, 11.0 * kGiB, 3.0 * kGiB,
                                      6.5 * kGiB, 0.4 * kGiB, 9.0 * kGiB, 73.2}));
    // The heat alert comes from this reply: heat_protection_active is true and max_battery_temp is
    // 41.0, and the hot-state test looks for "41" in the alert's text. Keys left out here are
    // absent, not inherited from the healthy reply, so there is no last_charge_apply.
    daemon.reply("get_power_policy_state", json{{"status", "ok"},
                                                {"battery_percent", 77},
                                                {"battery_present", true},
                                                {"target_charge_limit", 80},
                                                {"power_only_state", "charging_to_target"},
                                                {"charge_limit_enabled", true},
                                                {"heat_protection_enabled", true},
                                                {"heat_protection_active", true},
                                                {"max_battery_temp", 41.0},
                                                {"fan_policy_enabled", true},
                                                {"fan_preset_name", "curve_performance"}});
}

void scriptOnBatteryDaemon(FakeDashboardDaemon& daemon) {
    scriptHealthyDaemon(daemon);
    // Both fans at 0 are a real reading, not a missing one: the fan card must show "Standby" for
    // them, where unknown speeds show "-".
    daemon.reply("get_status",
                 json{{"status", "ok"}, {"cpu_temp", 44.0}, {"fan0", 0}, {"fan1", 0}, {"battery_percent", 14}});
    // The target of 80 stays while charge_limit_enabled is false, so the limit tile has to go by
    // the switch and read "OFF" rather than "80%". The healthy fan decision also remains scripted,
    // yet with fan_policy_enabled false the fan card must read "macOS Default".
    daemon.reply("get_power_policy_state", json{{"status", "ok"},
                                                {"battery_percent", 14},
                                                {"battery_present", true},
                                                {"target_charge_limit", 80},
                                                {"power_only_state", "unmanaged"},
                                                {"charge_limit_enabled", false},
                                                {"charge_protector_enabled", false},
                                                {"fan_policy_enabled", false}});
}

// The Mac refuses the charge keys and the fans' mode keys: the daemon holds both settings but
// its records say the hardware did not take them.
void scriptRefusingDaemon(FakeDashboardDaemon& daemon) {
    scriptHealthyDaemon(daemon);
    daemon.reply("get_status",
                 json{{"status", "ok"}, {"cpu_temp", 51.0}, {"fan0", 1200}, {"fan1", 1250}, {"battery_percent", 96}});
    // The reply's own status is "error", but it still carries the settings the daemon holds. The
    // page must go on reading them (the charge stays 96%) and take the refusal from
    // last_charge_apply, instead of treating the whole reply as no answer.
    daemon.reply("get_power_policy_state",
                 json{{"status", "error"},
                      {"schema_version", 1},
                      {"battery_percent", 96},
                      {"battery_present", true},
                      {"target_charge_limit", 80},
                      {"charge_limit_enabled", true},
                      {"fan_policy_enabled", true},
                      {"fan_preset_name", "curve_performance"},
                      {"last_charge_apply", {{"status", "error"}, {"summary", "SMC write failed for CH0B"}}}});
    // The fake looks up the key with the prefix before the plain command, so only the question
    // about "fan." entries gets this partial outcome. The general log that feeds the ticker keeps
    // its healthy charge-limit entry.
    daemon.reply("get_evidence_events:fan.", fanDecisionReply("partial", "2026-03-01T08:15:09Z"));
}

// The daemon answers, but the Mac's hardware does not (its SMC hangs): no charge, the fans'
// last speeds, the profile it last read.
void scriptSilentHardwareDaemon(FakeDashboardDaemon& daemon) {
    scriptHealthyDaemon(daemon);
    // Temperature and fan speeds are deliberately still numbers. The page must show "-" for them
    // because the profile says the hardware is unreachable, not because figures are missing;
    // likewise the policy reply still says 77 while the battery card must read "-".
    daemon.reply(
        "get_status",
        json{{"status", "ok"}, {"cpu_temp", 47.9}, {"fan0", 1200}, {"fan1", 2400}, {"battery_percent", nullptr}});
    // This replaces the healthy profile whole, so the reply names no model identifier. The model
    // label seen before must therefore be kept from the earlier readback.
    daemon.reply("get_hardware_profile", json{{"status", "ok"},
                                              {"fan_count", 2},
                                              {"has_battery", true},
                                              {"supports_smc_fan_control", true},
                                              {"hardware_reachable", false}});
}

// A change of text or language lays the widgets out again over a few turns of the event
// loop (a scroll area resizes its content, which then asks for the height its texts need);
// true once nothing is cut off.
bool laidOutWhole(const QWidget& root) {
    // Polls while events are handled, since one pass may see a half-finished layout. When text is
    // still cut off after five seconds the result is false, and callers print clippedTexts() to
    // name the labels concerned.
    return processEventsUntil([&] { return clippedTexts(root).empty(); }, std::chrono::seconds(5));
}

// One row of the screenshot test. The name serves both as the screenshot's state and in the
// failure trace; the script is a plain function pointer, so a lambda used here cannot capture
// anything.
struct RecordedState {
    const char* name;
    void (*script)(FakeDashboardDaemon&);
};

// Shows a real page over the base fixture's fakes. Two kinds of waiting are involved: settle()
// runs the hand-run queues, which carry the readback and its result, while
// QApplication::processEvents() lets Qt lay out and paint. A test that changes data and then looks
// at widgets usually needs both, in that order.
class DashboardView : public DashboardFixture {
protected:
    void SetUp() override {
        // The base scripts a healthy daemon, so a test wanting another state overrides it before
        // showPage(), whose first readback takes whatever is scripted by then.
        DashboardFixture::SetUp();
        // The palette belongs to the whole application and outlives a test, so the look is set
        // here rather than assumed.
        setAppearance(Appearance::light);
        profilerNamesAMacBookProWith("M2 Max");
        // Both capabilities are switched on so that the fan and battery cards' buttons can open
        // their pages. The test of the card actions sets a profile without fan control and expects
        // that button to be disabled.
        auto profile = shared::HardwareProfile::placeholder();
        profile.supportsSafeFanControl = true;
        profile.supportsBatterySMCControl = true;
        capabilities.profile.set(profile);
        // Seven sensors in six categories: the sensor sheet must make six groups of them, with
        // both CPU sensors in one. Their values differ from the daemon's 47.9, which shows whether
        // a figure came from the sensor list or from the daemon.
        sensors.allSensors.set({
            {.key = "TC0P", .label = "CPU Proximity", .category = "CPU", .value = 52.4},
            {.key = "TC1C", .label = "CPU Performance Core 1", .category = "CPU", .value = 71.2},
            {.key = "TG0P", .label = "GPU Proximity", .category = "GPU", .value = 49.8},
            {.key = "TB0T", .label = "Battery Cell 0", .category = "Battery", .value = 31.0},
            {.key = "TH0x", .label = "SSD NAND", .category = "SSD", .value = 38.6},
            {.key = "Tp01", .label = "Palm Rest", .category = "Airflow", .value = 33.1},
            {.key = "TW0P", .label = "Wireless Module", .category = "Other", .value = 86.0},
        });
    }

    void TearDown() override {
        // The window goes before the palette is put back, so that the change of look and the
        // events handled with it do not reach a page whose test is over.
        host.reset();
        setAppearance(Appearance::light);
    }

    // Setting the palette sends change events to the widgets; handling events at once lets them
    // restyle before the caller compares colours or takes a picture.
    static void setAppearance(Appearance appearance) {
        QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
        QApplication::processEvents();
    }

    // The page in a window of the page area's width, shown (which starts its refresh), with
    // the first readback applied.
    DashboardPage& showPage() {
        // Assigning a new window destroys the one before it along with its page. References that
        // an earlier showPage() returned are dangling from here on, so a test that loops over
        // states takes a new one each time.
        host = std::make_unique<QWidget>();
        host->setObjectName(QStringLiteral("quillmar-main"));
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the page to the layout makes the window its parent, which is why a bare new is
        // enough and the page must not be deleted separately.
        auto* shown = new DashboardPage(environment, kit, [this](const std::string& id) { navigations.push_back(id); });
        layout->addWidget(shown);
        host->resize(kDashboardPageWidth, 720);
        // Becoming visible starts the refresh, but its work only lands on the manual queues.
        // settle() then performs the readback and applies it, and handling events lets the new
        // texts be laid out and painted before the test looks.
        host->show();
        settle();
        QApplication::processEvents();
        pageView = shown;
        return *shown;
    }

    // The whole scrolled content at the page's width, laid out at its full height.
    QWidget& fullContent() {
        // The window is stretched to the content's preferred height so that nothing is left below
        // the scroll area's edge in checks and pictures. This resizes the shown window, so a test
        // that depends on the 720-pixel height must not call it first. It needs a page from
        // showPage().
        QWidget* content = pageView->scrollArea()->widget();
        host->resize(kDashboardPageWidth, content->sizeHint().height() + 8);
        QApplication::processEvents();
        return *content;
    }

    // Takes the picture in whatever look and language are current; the two arguments only label
    // it, so the caller must have applied them and let the page settle.
    void shoot(const std::string& state, Appearance appearance, const std::string& lang) {
        saveScreenshot(fullContent(), "dashboard", state, appearance, lang);
    }

    // Built from members of the base fixture, which exist before this initialiser runs. It shares
    // the language setting, hardware profile and localizer with the dashboard's environment, so
    // one change of language in a test reaches the controls and the readback alike.
    uikit::KitEnvironment kit{.selectedLanguage = preferences.selectedLanguage,
                              .hardwareProfile = capabilities.profile,
                              .localizer = localizer};
    std::unique_ptr<QWidget> host;  // the window, which owns the page
    // Not owned. It dangles once `host` is reset, until the next showPage() sets it again;
    // fullContent() and shoot() use it without a check.
    DashboardPage* pageView = nullptr;
};

TEST_F(DashboardView, NormalStateShowsTheDaemonsFigures) {
    auto& view = showPage();
    EXPECT_TRUE(view.model().isRefreshLoopRunning()) << "coming on screen starts the refresh";

    // The telemetry panel: model, CPU and both fans.
    const auto& metrics = view.telemetryMetrics();
    // Asserted rather than expected, because the lines below index up to element 3 and would read
    // past the end of a shorter list.
    ASSERT_EQ(metrics.size(), 4u);
    EXPECT_EQ(text(metrics[0]->valueLabel()), "MacBook Pro\nM2 Max");
    EXPECT_EQ(text(metrics[1]->titleLabel()), "CPU");
    // Temperatures are cut, not rounded: the scripted 47.9 reads 47°C and the SSD's 38.6 reads
    // 38°C. The chart keeps the full value, as its sample of 47.9 shows.
    EXPECT_EQ(text(metrics[1]->valueLabel()), "47°C");
    EXPECT_EQ(metrics[1]->valueLabel()->color(), uikit::DS::green());
    EXPECT_EQ(text(metrics[2]->valueLabel()), "1200 RPM");
    EXPECT_EQ(text(metrics[3]->valueLabel()), "2400 RPM");
    ASSERT_EQ(view.chart()->samples().size(), 1u) << "the first readback is the first sample, no zeros before it";
    EXPECT_EQ(view.chart()->samples().back().cpuCelsius, 47.9);
    EXPECT_EQ(text(view.telemetryPanel()->titleLabel()), "Thermal Telemetry");
    // A tooltip would read markup in a text; the pack's words are shown as they are.
    EXPECT_EQ(view.pressurePanel()->headerButton()->toolTip(),
              "<qt>Opens the system's process monitor to see what is running</qt>");
    EXPECT_TRUE(view.telemetryPanel()->headerButton()->toolTip().isEmpty());

    // The pressure cards.
    const auto& cards = view.pressureCards();
    EXPECT_EQ(text(cards[0]->titleLabel()), "CPU Load");
    EXPECT_EQ(text(cards[0]->leftRows()[0].value), "12.5%");
    EXPECT_EQ(text(cards[0]->rightRows()[1].value), "512");
    EXPECT_EQ(cards[0]->rail()->accessibleName(), "Temperature 47°C");
    EXPECT_EQ(text(cards[1]->leftRows()[0].value), "12 / 16 GB");
    EXPECT_EQ(cards[1]->leftRows()[0].value->color(), uikit::DS::orange()) << "75 % used";
    EXPECT_EQ(text(cards[2]->leftRows()[0].value), "38°C");
    EXPECT_EQ(text(cards[2]->leftRows()[1].value), "SMC");
    for (auto* card : cards) EXPECT_EQ(card->height(), dashboard::ActivityPressureCard::kHeight);

    // The status cards.
    const auto& status = view.statusCards();
    EXPECT_EQ(text(status[0]->primaryValue()), "Balance Mode");
    EXPECT_EQ(text(status[1]->titleLabel()), "Battery");
    // The two replies disagree on purpose: get_status says 76 and the power policy 77. The card
    // has to show the policy's figure, so swapping the sources would be noticed here.
    EXPECT_EQ(text(status[1]->primaryValue()), "77%");
    EXPECT_EQ(text(status[1]->metricTiles()[0].second), "80%");
    EXPECT_EQ(text(status[2]->primaryValue()), "Default");
    for (auto* card : status) EXPECT_GE(card->height(), dashboard::DashboardStatusCard::kMinimumHeight);

    // The ticker and the runtime panel.
    ASSERT_EQ(view.tickerRows().size(), 1u);
    EXPECT_EQ(text(view.tickerRows()[0]->kindLabel()), "Battery");
    // The entry was logged at 08:15:00 UTC and the fixture's local time is nine hours ahead, hence
    // 17:15:00. The fixed offset keeps the result independent of the machine running the test.
    EXPECT_EQ(text(view.tickerRows()[0]->detailLabel()), "17:15:00");
    EXPECT_EQ(view.tickerPanel()->statusBadge()->label()->text(), "Latest 1");  // the rows it lists
    EXPECT_EQ(view.runtimePanel()->statusBadge()->label()->text(), "Connected");
    EXPECT_EQ(text(view.runtimePills()[0]->valueLabel()), "CONNECTED");
    EXPECT_EQ(text(view.runtimePills()[1]->valueLabel()), "ARMED");
    EXPECT_EQ(text(view.runtimePills()[2]->valueLabel()), "Fan Policy");
    EXPECT_EQ(text(view.runtimePills()[3]->valueLabel()), "Mac14,6");
    EXPECT_EQ(view.statusLine()->textLabel()->text(),
              "Dashboard readback complete. Graphs and cards now use daemon values.");
    EXPECT_EQ(view.statusLine()->model().color(), uikit::DS::green());
    // Left to the end because fullContent() resizes the window, which would change the layout
    // under the checks above.
    EXPECT_TRUE(laidOutWhole(fullContent())) << ::testing::PrintToString(clippedTexts(fullContent()));
}

// Where the system names no model, the tile shows the Mac's identifier, which has no space to
// break at: it gives up size until both its lines fit the tile, in either language.
TEST_F(DashboardView, AModelKnownOnlyByItsIdentifierFitsItsTileWhole) {
    // A profiler that could not be started leaves the page without a product name, so the model
    // tile has to fall back on the identifier in the daemon's profile.
    runner.setHandler([](const platform::ProcessRequest&) { return RecordingProcessRunner::notLaunched(); });
    daemon.reply("get_hardware_profile", json{{"status", "ok"},
                                              {"model_identifier", "MacBookPro18,3"},
                                              {"fan_count", 2},
                                              {"has_battery", true},
                                              {"supports_smc_fan_control", true}});
    for (const std::string lang : {"en", "ko"}) {
        // Set before the page is made, so each round builds the page in its language from the
        // start instead of rewording one that is already laid out.
        preferences.selectedLanguage.set(lang);
        auto& view = showPage();
        const auto* model = view.telemetryMetrics().at(0)->valueLabel();
        ASSERT_TRUE(processEventsUntil([&] { return text(model) == "MacBookPro18,3"; })) << text(model);
        EXPECT_TRUE(laidOutWhole(*view.telemetryPanel())) << lang;
        EXPECT_FALSE(model->isClipped()) << lang << " at " << model->width() << "x" << model->height();
        host.reset();
    }
}

// A refresh redraws only what changed: the readback time alone leaves every card as it was
// (no layout, no paint), and a figure, a new log entry or the chart still reach the page.
TEST_F(DashboardView, ARefreshRedrawsOnlyWhatChanged) {
    auto& view = showPage();
    // Moving the clock by the interval already sets off the page's own refresh, as other tests
    // here rely on. The explicit silent refresh falls at the same instant, and together they must
    // still add just one chart sample, which is checked below.
    const auto refreshAfter = [&](platform::Clock::Duration wait) {
        mainQueue.advance(wait);
        view.model().refreshDashboard(dashboard::DashboardPageModel::RefreshMode::silent);
        settle();
        QApplication::processEvents();
    };
    // The page comes to rest over the first refreshes after it is shown.
    for (int first = 0; first < 3; ++first) refreshAfter(dashboard::DashboardPageModel::kRefreshInterval);
    // Counts layout requests and paints, the two signs that a widget was touched. Returning false
    // passes the event on, so the widgets behave as they would unwatched.
    struct Redraws : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Paint) ++count;
            return false;
        }
    } cards;
    std::vector<QWidget*> watched;
    for (auto* card : view.statusCards()) watched.push_back(card);
    for (auto* card : view.pressureCards()) watched.push_back(card);
    for (auto* metric : view.telemetryMetrics()) watched.push_back(metric);
    for (auto* pill : view.runtimePills()) watched.push_back(pill);
    for (auto* row : view.tickerRows()) watched.push_back(row);
    for (QWidget* widget : watched) {
        // Children are watched too, because a label inside a card gets its own paint and layout
        // events; a filter on the card alone would miss a label that was needlessly set again. The
        // chart is left out, since it must repaint for a new sample.
        widget->installEventFilter(&cards);
        for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(&cards);
    }
    const auto badge = view.lastUpdatedBadge()->label()->text();
    const auto samples = view.chart()->samples().size();

    // The daemon's answers are unchanged and only the clock has moved, so a counted event here
    // means a widget was updated with the value it already showed.
    refreshAfter(dashboard::DashboardPageModel::kRefreshInterval);
    EXPECT_EQ(cards.count, 0) << "only the time and the chart moved";
    EXPECT_NE(view.lastUpdatedBadge()->label()->text(), badge);
    EXPECT_EQ(view.chart()->samples().size(), samples + 1);

    // One figure and one log time change, without moving the clock. This guards against a page
    // that avoids redraws by missing real changes: fan 0 goes from 1200 to 1300, and 08:16:30 UTC
    // must appear as 17:16:30.
    daemon.reply("get_status",
                 json{{"status", "ok"}, {"cpu_temp", 47.9}, {"fan0", 1300}, {"fan1", 2400}, {"battery_percent", 76}});
    daemon.reply("get_evidence_events", chargeLimitLogReply("2026-03-01T08:16:30Z"));
    view.model().refreshDashboard(dashboard::DashboardPageModel::RefreshMode::reported);
    settle();
    QApplication::processEvents();
    EXPECT_EQ(text(view.telemetryMetrics()[2]->valueLabel()), "1300 RPM");
    ASSERT_EQ(view.tickerRows().size(), 1u);
    EXPECT_EQ(text(view.tickerRows()[0]->detailLabel()), "17:16:30");
    // Uses the pointers gathered before the new log entry arrived, so it relies on the page
    // updating its ticker row in place rather than deleting it. The filters on the children end
    // when `cards` is destroyed, as Qt drops a destroyed filter.
    for (QWidget* widget : watched) widget->removeEventFilter(&cards);
}

TEST_F(DashboardView, HotStateWarnsAndRaisesTheHeatAlert) {
    // Must come before showPage(), as the alert and colours checked below belong to the very first
    // readback.
    scriptHotDaemon(daemon);
    auto& view = showPage();
    EXPECT_EQ(text(view.telemetryMetrics()[1]->valueLabel()), "96°C");
    EXPECT_EQ(view.telemetryMetrics()[1]->valueLabel()->color(), uikit::DS::red());
    EXPECT_EQ(view.chart()->cpuColor(), uikit::DS::red());
    EXPECT_EQ(text(view.telemetryMetrics()[3]->valueLabel()), "5800 RPM");
    const auto& cards = view.pressureCards();
    EXPECT_EQ(cards[0]->rail()->color(), uikit::DS::red());
    EXPECT_EQ(cards[0]->rail()->value(), 0.935);
    EXPECT_EQ(cards[0]->rightRows()[0].value->color(), uikit::DS::red()) << "7302 threads";
    EXPECT_EQ(cards[1]->rail()->value(), 0.95) << "critical";
    EXPECT_EQ(cards[1]->leftRows()[1].value->color(), uikit::DS::red()) << "9 GB of swap";
    EXPECT_EQ(cards[2]->rail()->color(), uikit::DS::red()) << "73 °C SSD";
    EXPECT_EQ(text(view.statusCards()[0]->primaryValue()), "Performance Mode");
    // The two fans differ, so the tile gives the range from slowest to fastest instead of one
    // speed.
    EXPECT_EQ(text(view.statusCards()[0]->metricTiles()[2].second), "5600-5800");

    // The heat alert, as plain text, until it is closed.
    QMessageBox* alert = view.heatAlert();
    // Asserted because the lines below use the pointer, and the title comparison also reads the
    // alert held in the model's state.
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_TRUE(alert->text().startsWith(QString::fromStdString(view.model().state().heatProtectionAlert->title)));
    EXPECT_TRUE(alert->text().contains(QStringLiteral("41")));
    EXPECT_EQ(view.statusLine()->model().color(), uikit::DS::red());
    // Escape stands for the user closing the alert. The window's disappearance is awaited through
    // the event loop, and the model must have dropped its alert as well; otherwise the page would
    // have cause to present it again.
    QTest::keyClick(alert, Qt::Key_Escape);
    EXPECT_TRUE(processEventsUntil([&] { return view.heatAlert() == nullptr; }));
    EXPECT_FALSE(view.model().state().heatProtectionAlert.has_value());

    // The same heat cycle raises no second alert.
    view.model().refreshDashboard(dashboard::DashboardPageModel::RefreshMode::reported);
    settle();
    EXPECT_EQ(view.heatAlert(), nullptr);
}

TEST_F(DashboardView, OnBatteryShowsTheLowChargeInRed) {
    scriptOnBatteryDaemon(daemon);
    auto& view = showPage();
    const auto* battery = view.statusCards()[1];
    EXPECT_EQ(text(battery->primaryValue()), "14%");
    EXPECT_EQ(battery->primaryValue()->color(), uikit::DS::red());
    EXPECT_EQ(text(battery->metricTiles()[0].second), "OFF");
    EXPECT_EQ(text(battery->metricTiles()[2].second), "Default");
    EXPECT_EQ(text(view.statusCards()[0]->metricTiles()[2].second), "Standby") << "both fans stopped";
    EXPECT_EQ(text(view.statusCards()[0]->primaryValue()), "macOS Default");
}

// What the cards say of a setting is what the Mac did with it: a refused charge limit and fan
// curve read as not applied, as the power and fan pages say, never as applied or in control.
TEST_F(DashboardView, SettingsTheMacRefusedReadAsNotAppliedOnTheCards) {
    scriptRefusingDaemon(daemon);
    auto& view = showPage();
    const auto* fan = view.statusCards()[0];
    const auto* battery = view.statusCards()[1];
    EXPECT_EQ(text(fan->subtitleLabel()), "Fan curve not applied: the fans did not take it");
    EXPECT_EQ(text(battery->subtitleLabel()), "Charge setting not applied: the Mac did not take it");
    EXPECT_EQ(text(battery->metricTiles()[0].second), "Not applied");
    EXPECT_EQ(text(battery->primaryValue()), "96%");
    // The card pointers taken in English are still used after the switch, so the cards have to be
    // reworded in place. settle() runs whatever reading the change of language queues before the
    // Korean texts are compared.
    preferences.selectedLanguage.set("ko");
    settle();
    QApplication::processEvents();
    EXPECT_EQ(text(fan->subtitleLabel()), "팬 커브 적용 안 됨: 팬이 받아들이지 않았습니다");
    EXPECT_EQ(text(battery->subtitleLabel()), "충전 설정 적용 안 됨: Mac이 받아들이지 않았습니다");
    EXPECT_EQ(text(battery->metricTiles()[0].second), "적용 안 됨");
}

// The hardware does not answer the daemon: its readings read as unknown, the machine stays the
// one it was, and the status line says so with the time of the last reading.
TEST_F(DashboardView, HardwareThatDoesNotAnswerShowsUnknownAndSaysSince) {
    auto& view = showPage();
    ASSERT_EQ(view.model().summaries().dashboardModelLabel(), "MacBook Pro · M2 Max");
    // Copied while the hardware still answers. The later message must quote this time and not that
    // of the refresh which found the hardware silent, even after the further readings in the loop
    // below.
    const std::string answeredAt = view.model().state().lastUpdated;
    scriptSilentHardwareDaemon(daemon);
    // No refresh is asked for: moving the clock one interval lets the page's own loop notice that
    // the hardware has gone silent.
    mainQueue.advance(dashboard::DashboardPageModel::kRefreshInterval);
    settle();
    QApplication::processEvents();
    // The Mac's model does not change while its hardware is silent: the name read before stands.
    EXPECT_EQ(view.model().summaries().dashboardModelLabel(), "MacBook Pro · M2 Max");
    EXPECT_EQ(text(view.telemetryMetrics()[1]->valueLabel()), "-");
    EXPECT_EQ(text(view.telemetryMetrics()[2]->valueLabel()), "-");
    EXPECT_EQ(text(view.statusCards()[1]->primaryValue()), "-");
    EXPECT_EQ(text(view.statusCards()[0]->metricTiles()[2].second), "-");
    // Whether the settings hold is unknown too: neither "in control" nor "applied".
    EXPECT_EQ(text(view.statusCards()[0]->subtitleLabel()), "Unknown while the Mac's hardware is not answering");
    EXPECT_EQ(text(view.statusCards()[1]->subtitleLabel()), "Unknown while the Mac's hardware is not answering");
    EXPECT_EQ(view.statusLine()->textLabel()->text().toStdString(),
              "The Mac's hardware is not answering quillmar-node: temperatures, fan speeds and charge are unknown. "
              "The last readings date from " +
                  answeredAt + ".");
    EXPECT_EQ(view.statusLine()->model().color(), uikit::DS::orange());
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        for (const std::string lang : {"en", "ko"}) {
            setAppearance(appearance);
            preferences.selectedLanguage.set(lang);
            settle();  // the status line is worded by a read in the new language
            QApplication::processEvents();
            EXPECT_TRUE(laidOutWhole(fullContent())) << ::testing::PrintToString(clippedTexts(fullContent()));
            shoot("hardware-silent", appearance, lang);
        }
    }
    // Korean is expected because it was the last language the loop set. The time is still the one
    // copied at the start, although each round read the daemon again.
    EXPECT_EQ(
        view.statusLine()->textLabel()->text().toStdString(),
        "Mac의 하드웨어가 quillmar-node에 응답하지 않아 온도, 팬 속도, 충전량을 알 수 없습니다. 마지막 측정값은 " +
            answeredAt + " 기준입니다.");
}

// On a Linux desktop (the app at "/") the same page names no Mac: the silent hardware is this
// computer's controls, and the defaults are the system's.
TEST_F(DashboardView, OnALinuxDesktopThePageNamesNoMac) {
    // The localizer is one static object shared by the whole test program. The guard switches it
    // before the page is built, so the first texts already use the Linux wording, and switches it
    // back when the test ends, even after a failed assertion.
    const ShippedLinuxWordings wordings;
    auto& view = showPage();
    EXPECT_EQ(view.resetButton()->text(), "Reset to System Defaults");
    scriptSilentHardwareDaemon(daemon);
    mainQueue.advance(dashboard::DashboardPageModel::kRefreshInterval);
    settle();
    QApplication::processEvents();
    EXPECT_EQ(text(view.statusCards()[0]->subtitleLabel()), "Unknown while this computer's controls are not answering");
    EXPECT_TRUE(view.statusLine()->textLabel()->text().toStdString().starts_with(
        "This computer's fan, temperature and charge controls are not answering Quillmar's service"));
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        for (const std::string lang : {"en", "ko"}) {
            setAppearance(appearance);
            preferences.selectedLanguage.set(lang);
            settle();
            QApplication::processEvents();
            EXPECT_TRUE(laidOutWhole(fullContent())) << ::testing::PrintToString(clippedTexts(fullContent()));
            // Searches QLabel widgets and classes derived from it; a button's text is not among
            // them, which is why the reset button is checked on its own above.
            for (const auto* label : fullContent().findChildren<QLabel*>()) {
                const auto shown = label->text().toStdString();
                // A plain "Mac" is not searched for, because the faked computer is a MacBook Pro
                // and its model name may rightly be shown. The list names the phrases that would
                // call this computer a Mac.
                for (const char* mac : {"macOS", "Mac의", "Mac's", "the Mac"})
                    EXPECT_EQ(shown.find(mac), std::string::npos) << lang << ": " << shown;
            }
            shoot("hardware-silent-linux", appearance, lang);
        }
    }
}

TEST_F(DashboardView, UnreachableDaemonKeepsDrawingAndSaysSo) {
    // Clears the scripts, and a command without a script returns no value, just as when no
    // connection is made. This differs from a daemon that answers with an error status.
    daemon.failAll();
    auto& view = showPage();
    EXPECT_EQ(view.runtimePanel()->statusBadge()->label()->text(), "Offline");
    EXPECT_EQ(text(view.runtimePills()[0]->valueLabel()), "DISCONNECTED");
    EXPECT_EQ(view.runtimePills()[0]->content().color, uikit::DS::red());
    EXPECT_EQ(text(view.runtimePills()[1]->valueLabel()), "UNKNOWN");
    EXPECT_EQ(view.runtimePills()[1]->content().color, uikit::DS::orange());
    EXPECT_EQ(view.statusLine()->model().color(), uikit::DS::red());
    EXPECT_EQ(view.statusLine()->textLabel()->text(),
              "Daemon connection failed. Check the installed LaunchDaemon and socket.");
    ASSERT_EQ(view.tickerRows().size(), 1u);
    EXPECT_EQ(text(view.tickerRows()[0]->kindLabel()), "DAEMON");
    EXPECT_EQ(text(view.telemetryMetrics()[1]->valueLabel()), "-");
    EXPECT_TRUE(view.chart()->samples().empty()) << "nothing is added while disconnected";
}

// Readings, a stretch without an answer, readings again: the chart draws two lines with no
// line across the outage, each sample where it was taken.
TEST_F(DashboardView, TheThermalChartDrawsNoLineWhereNothingWasMeasured) {
    auto& view = showPage();
    // The reply is scripted before the clock moves, since the refresh set off by the advance reads
    // it. Each call therefore yields one sample with the given temperature.
    const auto step = [&](double cpu) {
        daemon.reply("get_status", json{{"status", "ok"}, {"cpu_temp", cpu}, {"fan0", 1800}, {"fan1", 2600}});
        mainQueue.advance(dashboard::DashboardPageModel::kRefreshInterval);
        settle();
    };
    for (double cpu : {52.0, 58.0, 64.0, 61.0}) step(cpu);
    daemon.failAll();
    for (int i = 0; i < 6; ++i) {
        mainQueue.advance(dashboard::DashboardPageModel::kRefreshInterval);
        settle();
    }
    // failAll() erased all the scripts, so the whole healthy set is restored and not just
    // get_status. The first step() then replaces the status before any reading is taken, so no
    // stray 47.9 enters the second run.
    scriptHealthyDaemon(daemon);
    for (double cpu : {55.0, 57.0, 56.0}) step(cpu);
    QApplication::processEvents();
    const auto* chart = view.chart();
    // Uses the chart's real size and its own notion of now, so the split into runs is worked out
    // from the same inputs as the picture. Five samples before the outage and three after it must
    // not be joined.
    const dashboard::MiniTelemetryChartGeometry geometry(chart->width(), chart->height());
    const auto runs = geometry.temperatureRuns(chart->samples(), chart->now());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].size(), 5u);  // the first readback and four more
    EXPECT_EQ(runs[1].size(), 3u);
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        for (const std::string lang : {"en", "ko"}) {
            setAppearance(appearance);
            preferences.selectedLanguage.set(lang);
            QApplication::processEvents();
            saveScreenshot(*view.telemetryPanel(), "dashboard", "chart-gap", appearance, lang);
        }
    }
}

// Paint events of the widgets under the chart that reach into its rectangle.
class PaintsUnder : public QObject {
public:
    // Watches the chart and each of its ancestors up to the window, since these are the widgets Qt
    // would repaint beneath a chart that is not opaque. Siblings are not watched. The chart must
    // outlive this object's use, as only a reference is kept.
    explicit PaintsUnder(QWidget& chart) : chart_(chart) {
        for (QWidget* widget = chart.parentWidget(); widget; widget = widget->parentWidget()) {
            widget->installEventFilter(this);
        }
        chart.installEventFilter(this);
    }

    int chartPaints = 0;
    // Class names of the ancestors that painted beneath the chart, one per paint, so a failure
    // tells which widget it was.
    std::vector<std::string> under;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == &chart_) {
            ++chartPaints;
            return false;
        }
        // A paint event's region is in the receiving widget's coordinates, so the chart's
        // rectangle is mapped into each ancestor before comparing. With a chart at (20, 60), a
        // repaint of the strip from y = 0 to 40 does not count.
        const QRect chartArea(chart_.mapTo(widget, QPoint(0, 0)), chart_.size());
        // The region is compared rather than its bounding rectangle: two small updates on either
        // side of the chart have a bounding rectangle that covers it without painting there.
        if (static_cast<QPaintEvent*>(event)->region().intersects(chartArea))
            under.push_back(widget->metaObject()->className());
        return false;
    }

private:
    QWidget& chart_;
};

// A new chart of the same size with the same samples, drawn from nothing kept.
QImage drawnAfresh(const dashboard::MiniTelemetryChart& shown, const uikit::KitEnvironment& kit) {
    // The card's fill is handed over as the colour behind the chart, so that the rounded corners
    // match those of the chart lying on the page. A wrong fill would make comparisons differ in
    // the corners alone.
    dashboard::MiniTelemetryChart fresh(kit, uikit::CardSurfaceStyle::card(false).fill);
    fresh.setSeries(shown.samples(), shown.now(), shown.cpuColor(), uikit::DS::blue());
    fresh.resize(shown.size());
    // grab() renders the widget without showing it. The conversion matters because QImage's
    // equality takes the format into account as well as the pixels.
    return fresh.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A new sample redraws the chart alone: it is opaque, so the card and the widgets it lies on
// do not repaint beneath it.
TEST_F(DashboardView, ANewSampleRepaintsTheChartAndNothingBeneathIt) {
    auto& view = showPage();
    // Paints still pending from showing the page are handled before the watcher exists, so they
    // are not blamed on the new sample.
    QApplication::processEvents();
    PaintsUnder paints(*view.chart());
    const auto samples = view.chart()->samples().size();
    // The same figures as before: only the chart has something new to show.
    mainQueue.advance(dashboard::DashboardPageModel::kRefreshInterval);
    settle();
    ASSERT_GT(view.chart()->samples().size(), samples);
    // Waits for the chart to have painted. Without this the empty list below could simply mean
    // that nothing had been drawn yet.
    ASSERT_TRUE(processEventsUntil([&] { return paints.chartPaints > 0; }));
    EXPECT_EQ(paints.under, std::vector<std::string>{});
}

// The lines of new samples are drawn away from the GUI thread: what comes back is what the
// chart would have drawn in place, and a chart gone meanwhile is not reached.
TEST_F(DashboardView, ANewSampleShowsOnScreenAsTheChartDrawsItInPlace) {
    auto& view = showPage();
    auto& chart = *view.chart();
    for (const double cpu : {58.0, 71.0, 49.0, 66.0}) {
        daemon.reply("get_status", json{{"status", "ok"}, {"cpu_temp", cpu}, {"fan0", 1800}, {"fan1", 3100}});
        // A copy, not a reference: the chart's series changes during the refresh and the two are
        // compared afterwards.
        const auto samples = chart.samples();
        mainQueue.advance(dashboard::DashboardPageModel::kRefreshInterval);
        settle();
        ASSERT_NE(chart.samples(), samples);
        // Polled, because the finished lines come back from another thread at an unknown moment
        // and the chart may show its earlier picture until then.
        EXPECT_TRUE(processEventsUntil([&] { return onScreen(chart) == drawnAfresh(chart, kit); })) << cpu;
    }
    // Starts one more drawing and destroys the page while it may still be running. Waiting for the
    // thread pool and then handling events lets a late result be delivered; there is nothing to
    // expect, as the test passes by not crashing.
    daemon.reply("get_status", json{{"status", "ok"}, {"cpu_temp", 80.0}, {"fan0", 4000}, {"fan1", 4100}});
    mainQueue.advance(dashboard::DashboardPageModel::kRefreshInterval);
    settle();
    host.reset();
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
}

// The chart keeps what does not move with the samples drawn; a new look, language or size
// must show at once on screen, as a chart drawn afresh shows it, with the card's colour in its
// rounded corners.
TEST_F(DashboardView, TheChartOnScreenFollowsTheLookTheLanguageAndTheSize) {
    auto& view = showPage();
    auto& chart = *view.chart();
    const auto expectFresh = [&](const char* step) {
        // A single round of events with no polling: a change of look, language or size has to be
        // visible at once, so waiting here would hide a chart that shows its old picture for a
        // moment.
        QApplication::processEvents();
        const QImage shown = onScreen(chart);
        EXPECT_TRUE(shown == drawnAfresh(chart, kit)) << step;
        // The corner outside the chart's rounded card is the panel's card, as beside the chart.
        const QImage panel = onScreen(*view.telemetryPanel());
        const QPoint corner = chart.mapTo(view.telemetryPanel(), QPoint(0, 0));
        const qreal ratio = chart.devicePixelRatioF();
        // Images count device pixels and widgets logical ones, so positions are scaled. With the
        // chart at x = 18 and a ratio of 2, the panel is sampled at x = 32, two logical pixels
        // left of the chart, where its card shows.
        EXPECT_EQ(shown.pixel(0, 0), panel.pixel(qRound((corner.x() - 2) * ratio), qRound(corner.y() * ratio))) << step;
    };
    expectFresh("first");
    setAppearance(Appearance::dark);
    expectFresh("dark");
    preferences.selectedLanguage.set("ko");
    expectFresh("Korean");
    setAppearance(Appearance::light);
    expectFresh("light");
    // Narrower, though not so narrow that the page stacks its top panels.
    const int before = chart.width();
    host->resize(kDashboardPageWidth - 30, 720);
    // The resize reaches the chart through the layouts, so its new width is awaited; comparing
    // earlier could pass at the old size.
    ASSERT_TRUE(processEventsUntil([&] { return chart.width() < before; }));
    expectFresh("narrower");
    preferences.selectedLanguage.set("en");
    expectFresh("English");
}

TEST_F(DashboardView, ScreenshotsOfEveryStateInBothLanguagesLightAndDark) {
    const RecordedState states[] = {
        {"normal", scriptHealthyDaemon},
        {"hot", scriptHotDaemon},
        {"on-battery", scriptOnBatteryDaemon},
        {"unreachable", [](FakeDashboardDaemon& d) { d.failAll(); }},
        {"charge-refused",
         [](FakeDashboardDaemon& d) {
             // Each script here either starts from the healthy set or clears everything, so the
             // states can run one after another on the same fake without a leftover reply showing
             // up in the wrong picture.
             scriptHealthyDaemon(d);
             d.reply("get_power_policy_state", json{{"status", "error"},
                                                    {"schema_version", 1},
                                                    {"battery_percent", 62},
                                                    {"battery_present", true},
                                                    {"target_charge_limit", 80},
                                                    {"charge_limit_enabled", true},
                                                    {"last_charge_apply", {{"status", "error"}}}});
             d.reply("get_evidence_events:fan.", fanDecisionReply("partial", "2026-03-01T08:15:09Z"));
             // The log as the daemon keeps it while the Mac refuses the charge and fan-mode keys.
             const auto entry = [](const char* policy, const char* action, const char* result, json snapshot,
                                   const char* at) {
                 // The payload is JSON packed into a string inside the entry, hence dump(), the
                 // same shape as in the shared charge-limit reply. A nested object would not match
                 // that form.
                 return json{{"policy_id", policy},
                             {"action", action},
                             {"result_state", result},
                             {"payload", json{{"input_snapshot", std::move(snapshot)}}.dump()},
                             {"created_at", at}};
             };
             // Entries run from newest to oldest. The fake trims a long list from its end to
             // honour the limit asked for, so another order would drop the wrong entries.
             d.reply("get_evidence_events",
                     json{{"status", "ok"},
                          {"events",
                           {entry("fan.curve", "apply_fan_targets", "partial", json::object(), "2026-03-01T08:15:09Z"),
                            entry("battery.standard_limit", "enable_limit", "failed",
                                  {{"target_limit", 80}, {"apply_reason", "helper_stopped"}}, "2026-03-01T08:15:05Z"),
                            entry("battery.cli_maintain", "battery_cli_maintain", "partial", {{"limit", 80}},
                                  "2026-03-01T08:15:05Z"),
                            entry("battery.standard_limit", "enable_limit", "applied", {{"target_limit", 75}},
                                  "2026-03-01T08:10:00Z")}}});
         }},
    };
    for (const auto& state : states) {
        state.script(daemon);
        auto& view = showPage();
        if (auto* alert = view.heatAlert()) alert->hide();  // the alert is a window of its own
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            for (const std::string lang : {"en", "ko"}) {
                SCOPED_TRACE(std::string(state.name) + " " + KitViewTest::themeName(appearance) + " " + lang);
                setAppearance(appearance);
                preferences.selectedLanguage.set(lang);
                settle();  // the event rows are reworded by a read in the new language
                QApplication::processEvents();
                EXPECT_TRUE(laidOutWhole(fullContent())) << ::testing::PrintToString(clippedTexts(fullContent()));
                shoot(state.name, appearance, lang);
            }
        }
        // The next page is to be built in English, whatever language the last picture used. The
        // look needs no such step, as the loop sets it before each picture.
        preferences.selectedLanguage.set("en");
        host.reset();
    }
}

TEST_F(DashboardView, AChangeOfLanguageRedrawsThePage) {
    auto& view = showPage();
    // Neither queue nor event loop runs afterwards: the titles, labels and count checked below
    // must change within this call.
    preferences.selectedLanguage.set("ko");
    EXPECT_EQ(text(view.telemetryPanel()->titleLabel()), "열 텔레메트리");
    EXPECT_EQ(text(view.pressureCards()[1]->titleLabel()), "메모리 압력");
    EXPECT_EQ(text(view.pressureCards()[1]->leftRows()[0].label), "사용됨");
    EXPECT_EQ(text(view.statusCards()[1]->primaryLabel()), "현재 충전량");
    EXPECT_EQ(view.tickerPanel()->statusBadge()->label()->text(), "최근 1개");
    EXPECT_EQ(view.refreshButton()->text(), "새로고침");
}

TEST_F(DashboardView, SensorButtonOpensTheSensorSheetWhichFollowsTheReadings) {
    auto& view = showPage();
    // The sheet has to exist as soon as the click returns, with the model's flag set; both are
    // checked so the window and the state cannot drift apart.
    QTest::mouseClick(view.telemetryPanel()->headerButton(), Qt::LeftButton);
    auto* sheet = view.sensorSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(view.model().state().showSensorTemperatureSheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(text(sheet->header()->titleLabel()), "All Sensor Temperatures");
    // The summary takes the daemon's 47.9, not a value from the sensor list, whose hottest CPU
    // reading is 71.2.
    EXPECT_EQ(text(sheet->summaryTiles()[0].second), "47°C");
    EXPECT_EQ(text(sheet->summaryTiles()[1].second), "38°C");
    EXPECT_EQ(text(sheet->summaryTiles()[2].second), "77%");
    ASSERT_EQ(sheet->groups().size(), 6u);
    // This sensor was given second among the CPU sensors and must be listed first, so the rows do
    // not simply keep the order in which they came.
    EXPECT_EQ(text(sheet->groups()[0].rows[0][0]), "CPU Performance Core 1");
    EXPECT_EQ(text(sheet->groups()[0].rows[0][2]), "71°C");
    EXPECT_EQ(sheet->groups()[0].rows[0][2]->color(), uikit::DS::orange());
    EXPECT_FALSE(sheet->emptyCard()->isVisible());
    EXPECT_TRUE(laidOutWhole(*sheet)) << ::testing::PrintToString(clippedTexts(*sheet));
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        for (const std::string lang : {"en", "ko"}) {
            setAppearance(appearance);
            preferences.selectedLanguage.set(lang);
            EXPECT_TRUE(laidOutWhole(*sheet)) << lang << ::testing::PrintToString(clippedTexts(*sheet));
            saveScreenshot(*sheet, "dashboard-sensors", "sheet", appearance, lang);
        }
    }
    preferences.selectedLanguage.set("en");

    // New readings reach the open sheet; none at all show the waiting card.
    sensors.allSensors.set({{.key = "TB0T", .label = "Battery Cell 0", .category = "Battery", .value = 35.0}});
    ASSERT_EQ(sheet->groups().size(), 1u);
    EXPECT_EQ(text(sheet->groups()[0].title), "Battery");
    EXPECT_EQ(text(sheet->groups()[0].count), "Sensors: 1");
    sensors.allSensors.set({});
    EXPECT_TRUE(sheet->groups().empty());
    // isHidden() tells whether the card itself was hidden, so the check does not depend on whether
    // the sheet around it is on screen.
    EXPECT_FALSE(sheet->emptyCard()->isHidden());
    saveScreenshot(*sheet, "dashboard-sensors", "empty", Appearance::light, "en");

    QTest::mouseClick(sheet->header()->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return view.sensorSheet() == nullptr; }));
    EXPECT_FALSE(view.model().state().showSensorTemperatureSheet);
}

TEST_F(DashboardView, EachPressureCardOpensItsDetailSheet) {
    auto& view = showPage();
    const std::pair<PressureDetail, const char*> cases[] = {{PressureDetail::cpu, "CPU Load Details"},
                                                            {PressureDetail::memory, "Memory Pressure Details"},
                                                            {PressureDetail::storage, "SSD · Storage Details"}};
    // The cards and the cases share one order: CPU, memory, storage. Reordering the cards on the
    // page means reordering the table above.
    for (std::size_t index = 0; index < 3; ++index) {
        QTest::mouseClick(view.pressureCards()[index]->detailButton(), Qt::LeftButton);
        auto* sheet = view.pressureSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->detail(), cases[index].first);
        EXPECT_EQ(view.model().state().pressureDetail, cases[index].first);
        EXPECT_EQ(text(sheet->header()->titleLabel()), cases[index].second);
        EXPECT_EQ(text(sheet->sections()[0].title), "What are we looking at?");
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            for (const std::string lang : {"en", "ko"}) {
                setAppearance(appearance);
                preferences.selectedLanguage.set(lang);
                EXPECT_TRUE(laidOutWhole(*sheet)) << lang << ::testing::PrintToString(clippedTexts(*sheet));
                saveScreenshot(*sheet, "dashboard-pressure", std::string(dashboard::rawValue(cases[index].first)),
                               appearance, lang);
            }
        }
        setAppearance(Appearance::light);
        EXPECT_EQ(text(sheet->sections()[0].title), "무엇을 보는 건가요?") << "the open sheet follows the language";
        preferences.selectedLanguage.set("en");
        QTest::keyClick(sheet, Qt::Key_Escape);
        // The sheet must be gone before the next round, or pressureSheet() could return the old
        // one and the next card's click would be judged by it.
        EXPECT_TRUE(processEventsUntil([&] { return view.pressureSheet() == nullptr; }));
        EXPECT_FALSE(view.model().state().pressureDetail.has_value());
    }
}

// On a desktop without a process monitor the button says why nothing opened, in the panel and
// to a screen reader, in the window's language; once one is installed the note goes.
TEST_F(DashboardView, TheProcessMonitorButtonSaysWhenTheDesktopHasNone) {
    auto& view = showPage();
    activityMonitor.installed = false;
    auto* panel = view.pressurePanel();
    QTest::mouseClick(panel->headerButton(), Qt::LeftButton);
    // The press only queues the launch; settle() drains the launch queue and then the main queue,
    // where the outcome becomes visible.
    settle();
    EXPECT_EQ(text(panel->subtitleLabel()), "No process monitor installed here");
    EXPECT_EQ(panel->headerButton()->accessibleDescription().toStdString(), text(panel->subtitleLabel()));
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        for (const std::string lang : {"en", "ko"}) {
            setAppearance(appearance);
            preferences.selectedLanguage.set(lang);
            settle();
            // Checked once without waiting, unlike laidOutWhole(): the note has to fit as soon as
            // the queues are idle.
            EXPECT_EQ(clippedTexts(*panel), std::vector<std::string>{}) << lang;
            saveScreenshot(*panel, "dashboard-pressure-panel", "no-monitor", appearance, lang);
        }
    }
    setAppearance(Appearance::light);
    EXPECT_EQ(text(panel->subtitleLabel()), "설치된 프로세스 모니터 없음");
    preferences.selectedLanguage.set("en");
    activityMonitor.installed = true;
    // Installing a monitor changes nothing by itself; the note goes when a later press succeeds,
    // so the button is pressed again.
    QTest::mouseClick(panel->headerButton(), Qt::LeftButton);
    settle();
    EXPECT_NE(text(panel->subtitleLabel()), "No process monitor installed here");
    EXPECT_TRUE(panel->headerButton()->accessibleDescription().isEmpty());
}

TEST_F(DashboardView, CardActionsOpenOnlyAllowedPages) {
    auto profile = shared::HardwareProfile::placeholder();
    profile.supportsBatterySMCControl = true;
    // Replaces the profile from SetUp() before the page is built, leaving fan control unsupported
    // while charge control is available.
    capabilities.profile.set(profile);
    auto& view = showPage();
    auto* fans = view.statusCards()[0]->actionButton();
    EXPECT_FALSE(fans->isEnabled());
    // Qt ignores a click on a disabled button, and the empty list confirms that no other route led
    // to the fan page.
    QTest::mouseClick(fans, Qt::LeftButton);
    EXPECT_TRUE(navigations.empty());
    QTest::mouseClick(view.statusCards()[1]->actionButton(), Qt::LeftButton);
    QTest::mouseClick(view.statusCards()[2]->actionButton(), Qt::LeftButton);
    EXPECT_EQ(navigations, (std::vector<std::string>{"power", "sleep"}));
    EXPECT_EQ(view.statusCards()[2]->actionButton()->text(), "System Control Details");
}

TEST_F(DashboardView, TwoQuickPressesOfRefreshRunOneReadback) {
    auto& view = showPage();
    // Drops the calls made when the page was shown, so the count below covers the two presses
    // alone.
    daemon.forgetCalls();
    QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
    // The queues have not run yet, so the first press's readback is still waiting when this one
    // comes. It must not start a second.
    QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(daemon.count("get_status"), 1u);
    EXPECT_EQ(view.refreshButton()->text(), "Refresh");
}

TEST_F(DashboardView, ResetButtonSendsTheResetAndShowsTheAnswer) {
    auto& view = showPage();
    auto* reset = view.resetButton();
    EXPECT_EQ(reset->text(), "Reset to macOS Defaults");
    QTest::mouseClick(reset, Qt::LeftButton);
    // The fake keeps the completion until the test answers, which holds the page in its waiting
    // state long enough to examine it.
    EXPECT_EQ(vanillaReset.requests, 1);
    EXPECT_FALSE(reset->isEnabled()) << "one reset at a time";
    EXPECT_EQ(reset->text(), "Resetting…");
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(vanillaReset.requests, 1);

    vanillaReset.answer(json{{"status", "error"},
                             {"code", "ERR_VANILLA_RESET_FAILED"},
                             {"message", "fan, battery, or sleep control did not verify macOS defaults"}});
    // The completion runs inside answer(); settling afterwards runs what it queued, and the error
    // message must still stand once that is done.
    settle();
    EXPECT_TRUE(reset->isEnabled());
    EXPECT_EQ(view.statusLine()->textLabel()->text(),
              "quillmar-node did not confirm the reset: fan, battery, or sleep control did not verify macOS defaults "
              "(ERR_VANILLA_RESET_FAILED)");
    EXPECT_EQ(view.statusLine()->model().color(), uikit::DS::red());
    EXPECT_TRUE(laidOutWhole(fullContent())) << ::testing::PrintToString(clippedTexts(fullContent()));

    QTest::mouseClick(reset, Qt::LeftButton);
    // The first answer took its request off the list, so this one goes to the second press. A
    // success must replace the earlier red message with the green one.
    vanillaReset.answer(json{{"status", "ok"}});
    settle();
    EXPECT_EQ(view.statusLine()->textLabel()->text(),
              "quillmar-node returned fans, charging and sleep to macOS defaults.");
    EXPECT_EQ(view.statusLine()->model().color(), uikit::DS::green());
}

TEST_F(DashboardView, LeavingTheScreenStopsTheRefresh) {
    auto& view = showPage();
    host->hide();
    // Checked right after hiding, with no events handled in between: the loop must stop within the
    // hide itself, and start again within the show.
    EXPECT_FALSE(view.model().isRefreshLoopRunning());
    host->show();
    EXPECT_TRUE(view.model().isRefreshLoopRunning());
}

TEST_F(DashboardView, DaemonTextsAreShownAsPlainText) {
    // Markup is placed in both the summary and the time. The time cannot be parsed, so it must
    // appear unchanged, tags included, rather than be dropped or rendered in italics.
    json events = json::array({{{"policy_id", "battery.charge_limit"},
                                {"action", "enable_limit"},
                                {"summary", "<b>bold</b> &amp;"},
                                {"created_at", "<i>x</i>"}}});
    daemon.reply("get_evidence_events", json{{"status", "ok"}, {"events", events}});
    auto& view = showPage();
    ASSERT_EQ(view.tickerRows().size(), 1u);
    // The format is checked as well as the text, because a QLabel left on its default setting
    // guesses from the content and would render such a string as rich text.
    EXPECT_EQ(view.tickerRows()[0]->detailLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.tickerRows()[0]->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(text(view.tickerRows()[0]->detailLabel()), "<i>x</i>");
}

}  // namespace
}  // namespace quillmar::testing
