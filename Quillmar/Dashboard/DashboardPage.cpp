/*
 * Builds the page's widgets once and afterwards refills them from the model's state. A press on a
 * panel, card or button calls the model, and the model's change report comes back through a
 * subscription to refresh(), which runs either a few narrow updates or the full pass. The build
 * functions set the widget pointers that the refresh functions use, so the constructor builds
 * everything before it subscribes and fills. The three dialogs take the same path: syncDialog
 * compares what is open with what the state wants. shown_ holds the last texts set in the ticker
 * and runtime panels.
 */
#include "Quillmar/Dashboard/DashboardPage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Quillmar/Dashboard/ActivityPressureCard.h"
#include "Quillmar/Dashboard/CompactRuntimePill.h"
#include "Quillmar/Dashboard/DashboardMiniMetric.h"
#include "Quillmar/Dashboard/DashboardPageLayout.h"
#include "Quillmar/Dashboard/DashboardPanelFrame.h"
#include "Quillmar/Dashboard/DashboardStatusCard.h"
#include "Quillmar/Dashboard/DashboardTopPanels.h"
#include "Quillmar/Dashboard/EventTickerRow.h"
#include "Quillmar/Dashboard/MiniTelemetryChart.h"
#include "Quillmar/Dashboard/PressureDetailModal.h"
#include "Quillmar/UIKit/ContractActionButton.h"
#include "Quillmar/UIKit/ContractBadge.h"
#include "Quillmar/UIKit/ContractPanel.h"
#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/PageGround.h"
#include "Quillmar/UIKit/PageScroll.h"
#include "Quillmar/UIKit/ReflowGrid.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;

constexpr int kGap = static_cast<int>(DashboardPageModel::dashboardGap);
constexpr int kTopRowHeight = static_cast<int>(DashboardPageModel::topDashboardRowHeight);
// The narrowest the cards show their figures whole at; a narrower page stacks them.
constexpr int kTopPanelWidth = 400;
constexpr int kStatusCardWidth = 300;
// Four pills of 96 with three gaps of 8 take 408, so a group of 420 has room for them in one row.
constexpr int kRuntimeGroupWidth = 420;
constexpr int kRuntimePillWidth = 96;
// Said in place of the pressure panel's subtitle when the desktop has no process monitor.
constexpr std::string_view kActivityMonitorMissingKey = "dashboard.activity_monitor.missing";

// Makes a bare widget with a margin-free vertical layout and hands the layout back through
// `layout`, which must not be null. The widget has no parent yet; the caller has to put it into a
// layout or panel that takes it over.
QWidget* column(int spacing, QVBoxLayout** layout, Qt::Alignment alignment = {}) {
    auto* widget = new QWidget;
    auto* box = new QVBoxLayout(widget);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    if (alignment) box->setAlignment(alignment);
    *layout = box;
    return widget;
}

// Keeps the dialog the page shows in `shown` in step with whether the state wants it: closes it
// when not, updates the open one, or opens the one `make` builds. A dialog the user closes is
// deleted and the state hears of it through `dismissed`; one the page closes is not reported.
template <typename Dialog, typename Update, typename Make, typename Dismissed>
void syncDialog(QWidget& page, QPointer<Dialog>& shown, bool wanted, Update update, Make make, Dismissed dismissed) {
    if (!wanted) {
        if (auto* dialog = shown.data()) {
            // Cleared before close(), because close() emits finished and the handler below tells a
            // close by the page from one by the user by comparing `shown` with the dialog.
            shown = nullptr;
            dialog->close();
        }
        return;
    }
    if (shown) {
        update(*shown);
        return;
    }
    Dialog* dialog = make();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    shown = dialog;
    // `shown` is captured by reference, so it has to be a member of the page. With the page as
    // context object the connection ends when the page goes, and the handler cannot run on a
    // member that is gone.
    QObject::connect(dialog, &QDialog::finished, &page, [&shown, dialog, dismissed] {
        if (shown != dialog) return;  // closed by the page itself
        // Cleared before dismissed(), which changes the model's state. If that leads straight back
        // into syncDialog, it finds no dialog and does not close this one a second time.
        shown = nullptr;
        dismissed();
    });
    dialog->open();
}

// Keeps one row widget per item: the rows past the items go from the end, and each missing one
// is made and handed to `place`.
template <class Row, class Place>
void keepOneRowPerItem(std::vector<Row*>& rows, std::size_t items, const Place& place) {
    // With 5 rows and 3 items the last two rows are deleted and the first three stay for the
    // caller to refill; with no items all go. Deleting a widget also takes it out of its layout.
    while (rows.size() > items) {
        delete rows.back();
        rows.pop_back();
    }
    while (rows.size() < items) {
        // The new row has no parent until `place` adds it to a layout, so `place` must do that.
        rows.push_back(new Row);
        place(rows.back());
    }
}

}  // namespace

// The environment `kit` is kept by reference and has to outlive the page. The model is made in the
// initialiser list, ahead of any widget, and the first refresh comes last, because the full pass
// uses the pointers set by all five build functions.
DashboardPage::DashboardPage(const DashboardEnvironment& environment, const uikit::KitEnvironment& kit,
                             DashboardPageModel::Navigate onNavigate, QWidget* parent)
    : QWidget(parent), kit_(kit), model_(std::make_unique<DashboardPageModel>(environment, std::move(onNavigate))) {
    setObjectName(QStringLiteral("quillmar-dashboard-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    uikit::makeReflowScroll(*scroll_);
    outer->addWidget(scroll_);

    auto* content = new uikit::PageGround;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(4, 0, 4, 72);
    rows->setSpacing(kGap);
    auto* top = new uikit::ReflowGrid(kTopPanelWidth, kGap);
    top->addCard(buildTelemetryPanel(), Qt::AlignTop);
    top->addCard(buildPressurePanel(), Qt::AlignTop);
    rows->addWidget(top);
    rows->addWidget(buildStatusCards());
    rows->addWidget(buildTickerPanel());
    rows->addWidget(buildRuntimePanel());
    // Takes up the height left over in a tall window, so that the panels stay together at the top
    // instead of spreading out.
    rows->addStretch(1);
    scroll_->setWidget(content);

    changes_ = model_->changes().subscribe([this](const DashboardPageModel::Change& change) { refresh(change.parts); });
    // The sensor list has its own subscription because only the sensor sheet needs it. While the
    // sheet is closed nothing has to be done: a new one is built from the current inputs.
    sensors_ = model_->allSensors().subscribe([this](const auto&) {
        if (sensorSheet_) sensorSheet_->setInputs(sensorInputs());
    });
    refresh(DashboardPageModel::everything);
}

DashboardPage::~DashboardPage() {
    // The sheets belong to the window; they go with the page they show.
    changes_ = {};
    // Both subscriptions are dropped before the sheets are deleted, so that no late report calls
    // refresh() on a page that is being taken down.
    sensors_ = {};
    delete pressureSheet_.data();
    delete sensorSheet_.data();
    delete heatAlert_.data();
}

// The header's action only sets a flag in the model; the sheet itself is opened by syncSensorSheet
// on the refresh that follows. metricsRow_ stays empty here, since refreshTopRow knows how many
// metrics there are.
QWidget* DashboardPage::buildTelemetryPanel() {
    telemetryPanel_ = new DashboardPanelFrame(
        DashboardTopPanels::kTelemetryHeader, [this] { model_->setShowSensorTemperatureSheet(true); }, kit_);
    telemetryPanel_->setFixedHeight(kTopRowHeight);
    QVBoxLayout* body = nullptr;
    auto* content = column(8, &body);
    chart_ = new MiniTelemetryChart(kit_, uikit::CardSurfaceStyle::card(false).fill);
    body->addWidget(chart_);
    metricsRow_ = new QHBoxLayout;
    metricsRow_->setSpacing(10);
    body->addLayout(metricsRow_);
    body->addStretch(1);
    telemetryPanel_->addContent(content, 1);
    return telemetryPanel_;
}

QWidget* DashboardPage::buildPressurePanel() {
    pressurePanel_ = new DashboardPanelFrame(
        DashboardTopPanels::kPressureHeader, [this] { model_->openActivityMonitor(); }, kit_);
    pressurePanel_->setFixedHeight(kTopRowHeight);
    QVBoxLayout* body = nullptr;
    auto* content = column(10, &body);
    // This order must match that of DashboardTopPanels::pressureCards(), because refreshTopRow
    // fills the cards by index. Otherwise a press on one card would open the detail of another.
    const std::array<PressureDetail, 3> details = {PressureDetail::cpu, PressureDetail::memory,
                                                   PressureDetail::storage};
    for (std::size_t index = 0; index < details.size(); ++index) {
        // `detail` is copied into the handler, as the array it comes from ends with this function.
        pressureCards_[index] =
            new ActivityPressureCard([this, detail = details[index]] { model_->setPressureDetail(detail); }, kit_);
        body->addWidget(pressureCards_[index]);
    }
    body->addStretch(1);
    pressurePanel_->addContent(content, 1);
    return pressurePanel_;
}

// The three places are filled by index from DashboardPageLayout::primaryCards(): 0 is fan, 1
// battery or power, 2 sleep.
QWidget* DashboardPage::buildStatusCards() {
    auto* grid = new uikit::ReflowGrid(kStatusCardWidth, kGap);
    for (int index = 0; index < 3; ++index) {
        // The card knows its target only once filled; the model checks it again when pressed.
        statusCards_[index] = new DashboardStatusCard(
            [this, index] { model_->navigate(statusCards_[index]->content().targetPage); }, kit_);
        grid->addCard(statusCards_[index]);
    }
    return grid;
}

// Only the empty list and its frame are made here. refreshTicker adds the rows to tickerList_ and
// sets the status text.
QWidget* DashboardPage::buildTickerPanel() {
    auto* rows = column(8, &tickerList_);
    tickerPanel_ =
        new uikit::ContractPanel(std::string(DashboardPageLayout::kTickerTitleKey),
                                 std::string(DashboardPageLayout::kTickerSubtitleKey), "", DS::blue(), rows, kit_);
    return tickerPanel_;
}

// The badge, status line and both buttons start with empty texts, as do their entries in shown_,
// so the first full pass sees a difference and sets the real ones.
QWidget* DashboardPage::buildRuntimePanel() {
    QVBoxLayout* body = nullptr;
    auto* content = column(10, &body);
    // The pills on one side, the update badge and the refresh on the other; a narrow page
    // puts the second under the first.
    auto* pillsRow = new uikit::ReflowGrid(kRuntimeGroupWidth, 8);
    // The pills themselves wrap two by two, or one under another, where they do not fit in a
    // row at their texts' width.
    auto* pillsHost = new uikit::ReflowGrid(kRuntimePillWidth, 8);
    for (auto& pill : pills_) {
        pill = new CompactRuntimePill;
        pillsHost->addCard(pill, Qt::AlignVCenter);
    }
    pillsRow->addCard(pillsHost);
    auto* actionsHost = new QWidget;
    auto* actions = new QHBoxLayout(actionsHost);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    // The stretch comes first and pushes the badge and the button to the right edge.
    actions->addStretch(1);
    lastUpdated_ = new uikit::ContractBadge("", DS::grey(), kit_);
    actions->addWidget(lastUpdated_, 0, Qt::AlignVCenter);
    refresh_ = new uikit::ContractActionButton(
        "", "arrow.clockwise", DS::blue(), false,
        [this] { model_->refreshDashboard(DashboardPageModel::RefreshMode::reported); }, kit_);
    actions->addWidget(refresh_, 0, Qt::AlignVCenter);
    pillsRow->addCard(actionsHost);
    body->addWidget(pillsRow);
    statusLine_ = new uikit::ContractStatusLine("", DS::grey(), kit_);
    body->addWidget(statusLine_);
    auto* resetRow = new QHBoxLayout;
    resetRow->addStretch(1);
    reset_ = new uikit::ContractActionButton(
        "", "arrow.left", DS::red(), false, [this] { model_->resetToVanilla(); }, kit_);
    resetRow->addWidget(reset_);
    body->addLayout(resetRow);
    runtimePanel_ =
        new uikit::ContractPanel(std::string(DashboardPageLayout::kRuntimeTitleKey),
                                 std::string(DashboardPageLayout::kRuntimeSubtitleKey), "", DS::grey(), content, kit_);
    return runtimePanel_;
}

void DashboardPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt also sends show events when the window system brings a window back, so a running loop is
    // left alone rather than started twice.
    if (!model_->isRefreshLoopRunning()) model_->startDashboardRefresh();
}

void DashboardPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_->stopDashboardRefresh();
}

// `parts` is a set of flags. Chart and clock together, without `rest`, redraw just those two; as
// soon as `rest` is set the full pass runs, which includes chart, ticker and clock; 0 does
// nothing. The dialogs are only synced in the full pass, so a state change that opens or closes
// one has to be reported with `rest`.
void DashboardPage::refresh(unsigned parts) {
    // Most refreshes only move the readback time and the chart; the cards' texts are worked out
    // again only when something they show changed.
    if ((parts & DashboardPageModel::rest) == 0) {
        if (parts & DashboardPageModel::chart) refreshChart();
        if (parts & DashboardPageModel::ticker) refreshTicker();
        if (parts & DashboardPageModel::clock) refreshLastUpdated();
        return;
    }
    refreshTopRow();
    refreshCards();
    refreshTicker();
    refreshRuntime();
    syncPressureSheet();
    syncSensorSheet();
    syncHeatAlert();
}

// The CPU colour depends on the current value, so it is worked out again with each new series; the
// other colour is fixed.
void DashboardPage::refreshChart() {
    const auto& state = model_->state();
    chart_->setSeries(state.thermalSamples, state.chartNow, DashboardTopPanels::cpuColor(state.cpuValue), DS::blue());
}

// Called from both the narrow path and refreshRuntime. Both compare with the same
// shown_.lastUpdated, so neither sets a text the other has already set.
void DashboardPage::refreshLastUpdated() {
    const auto badge = DashboardPageLayout(*model_).lastUpdatedBadge();
    if (badge == shown_.lastUpdated) return;
    shown_.lastUpdated = badge;
    lastUpdated_->setTitle(badge);
}

void DashboardPage::refreshTopRow() {
    refreshChart();
    const auto& state = model_->state();
    const DashboardTopPanels top(state, model_->managerValues(), model_->localizer());
    const auto metrics = top.telemetryMetrics();
    // The number of metrics can change between passes. The rows are matched to it first, so that
    // each index in the loop below has a widget. The stretch of 1 gives them equal shares of the
    // width.
    keepOneRowPerItem(metrics_, metrics.size(),
                      [this](DashboardMiniMetric* metric) { metricsRow_->addWidget(metric, 1); });
    for (std::size_t index = 0; index < metrics.size(); ++index) metrics_[index]->setContent(metrics[index]);
    const auto cards = top.pressureCards();
    for (std::size_t index = 0; index < cards.size(); ++index) pressureCards_[index]->setContent(cards[index]);
    telemetryPanel_->retranslate();
    // The note is handed over as a key, or as nullopt to show none. The view points at a constant
    // that lives as long as the program.
    pressurePanel_->setNote(state.activityMonitorMissing ? std::optional<std::string_view>(kActivityMonitorMissingKey)
                                                         : std::nullopt);
    pressurePanel_->retranslate();
}

// The contents also carry targetPage, which the card's press handler reads, so a card leads
// nowhere useful until this has run once.
void DashboardPage::refreshCards() {
    const auto cards = DashboardPageLayout(*model_).primaryCards();
    for (std::size_t index = 0; index < cards.size(); ++index) statusCards_[index]->setContent(cards[index]);
}

void DashboardPage::refreshTicker() {
    const DashboardPageLayout layout(*model_);
    if (const auto status = layout.tickerStatus(); status != shown_.tickerStatus) {
        shown_.tickerStatus = status;
        tickerPanel_->setStatus(status, DS::blue());
    }
    const auto events = layout.tickerEvents();
    keepOneRowPerItem(tickerRows_, events.size(), [this](EventTickerRow* row) { tickerList_->addWidget(row); });
    for (std::size_t index = 0; index < events.size(); ++index) {
        // The id stands for the whole event: a row that already shows it is left as it is. When
        // one new event arrives at the top of a full list, all rows move down by one and each is
        // set again.
        if (tickerRows_[index]->event().id != events[index].id) tickerRows_[index]->setEvent(events[index]);
    }
}

void DashboardPage::refreshRuntime() {
    // Each kit view lays itself out again when it is set, so only what changed is set.
    const DashboardPageLayout layout(*model_);
    // Compares, stores and then applies, so an equal value costs only the comparison. `apply` runs
    // before the call returns, which is why the callers may capture their locals by reference.
    const auto update = [](auto& shown, const auto& wanted, const auto& apply) {
        if (shown == wanted) return;
        shown = wanted;
        apply();
    };
    // Text and colour are kept as a pair, so that a change of colour alone also reaches the panel.
    const std::pair<std::string, uikit::DynamicColor> daemon{model_->daemonPresentationText(),
                                                             model_->formats().daemonPresentationColor()};
    update(shown_.daemon, daemon, [&] { runtimePanel_->setStatus(daemon.first, daemon.second); });
    const auto pills = layout.runtimePills();
    for (std::size_t index = 0; index < pills.size(); ++index) pills_[index]->setContent(pills[index]);
    refreshLastUpdated();
    const auto refreshTitle = layout.refreshTitle();
    update(shown_.refreshTitle, refreshTitle, [&] { refresh_->setTitle(refreshTitle); });
    const std::pair<std::string, uikit::DynamicColor> line{model_->actionStatusText(), model_->state().actionColor};
    update(shown_.statusLine, line, [&] { statusLine_->setStatus(line.first, line.second); });
    // The title and the disabled state follow the same flag: while a reset runs the button shows
    // the busy text and cannot be pressed, and both return together when it ends.
    const std::pair<std::string, bool> reset{layout.resetTitle(), model_->isVanillaResetInFlight()};
    update(shown_.reset, reset, [&] {
        reset_->setTitle(reset.first);
        reset_->setDisabled(reset.second);
    });
}

// The first two functions run inside syncDialog, and only when a detail is wanted, so `*wanted`
// holds a value there. The last one is kept until the dialog closes, so it captures `this` and
// none of the locals.
void DashboardPage::syncPressureSheet() {
    const auto& wanted = model_->state().pressureDetail;
    syncDialog(
        *this, pressureSheet_, wanted.has_value(), [&](PressureDetailModal& sheet) { sheet.setDetail(*wanted); },
        [&] {
            auto* sheet = new PressureDetailModal(*wanted, kit_, window());
            sheet->setWindowModality(Qt::WindowModal);
            return sheet;
        },
        [this] { model_->setPressureDetail(std::nullopt); });
}

// The one source of the sheet's figures: used to build it, to update it on a full pass, and when
// the sensor list changes.
SensorTemperatureModal::Inputs DashboardPage::sensorInputs() const {
    const auto& state = model_->state();
    return {.sensors = model_->allSensors().value(),
            .cpuText = state.cpuText,
            // The SMC's last reading is no reading while the hardware does not answer.
            .ssdText = state.hardwareAnswering ? state.ssdTempText : std::string("-"),
            .batteryText = DashboardPageLayout(*model_).batteryText()};
}

void DashboardPage::syncSensorSheet() {
    syncDialog(
        *this, sensorSheet_, model_->state().showSensorTemperatureSheet,
        [this](SensorTemperatureModal& sheet) { sheet.setInputs(sensorInputs()); },
        [this] {
            auto* sheet = new SensorTemperatureModal(sensorInputs(), kit_, window());
            sheet->setWindowModality(Qt::WindowModal);
            return sheet;
        },
        [this] { model_->setShowSensorTemperatureSheet(false); });
}

void DashboardPage::syncHeatAlert() {
    const DashboardPageLayout layout(*model_);
    const auto title = [&] { return QString::fromStdString(layout.heatAlertTitle()); };
    // The daemon's words are shown as they are, never read as markup.
    const auto text = [&] {
        // The title is repeated at the top of the text because macOS shows no window title on a
        // message box.
        return QString::fromStdString(layout.heatAlertTitle() + "\n\n" + layout.heatAlertMessage());
    };
    syncDialog(
        *this, heatAlert_, model_->state().heatProtectionAlert.has_value(),
        [&](QMessageBox& alert) {
            alert.setWindowTitle(title());
            alert.setText(text());
        },
        [&] {
            auto* alert = new QMessageBox(window());
            alert->setIcon(QMessageBox::Warning);
            alert->setTextFormat(Qt::PlainText);
            alert->setWindowTitle(title());
            alert->setText(text());
            QPushButton* ok =
                alert->addButton(QString::fromStdString(layout.heatAlertButton()), QMessageBox::RejectRole);
            alert->setDefaultButton(ok);
            // Escape and the window's close button then count as OK. A message box without an
            // escape button ignores close(), which syncDialog needs to take the alert down.
            alert->setEscapeButton(ok);
            return alert;
        },
        [this] { model_->dismissHeatProtectionAlert(); });
}

}  // namespace quillmar::dashboard
