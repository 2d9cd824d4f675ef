/*
 * Lays out the sleep page and keeps it a picture of the page model. User input goes to the model,
 * whose revision calls refresh(), and that pushes the model's state into the rows, the battery
 * panel, the cut-off card and the chart. A language change goes through retranslate(), which sets
 * the fixed texts and ends in the same refresh(). Feature rows are rebuilt only when the visible
 * ids change; otherwise the existing rows get new inputs.
 */
#include "Quillmar/Power/Sleep/SleepPage.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "Quillmar/Power/Sleep/SleepBatteryCutoffSliderCard.h"
#include "Quillmar/Power/Sleep/SleepBatteryCutoffSliderGeometry.h"
#include "Quillmar/Power/Sleep/SleepFeatureCatalogue.h"
#include "Quillmar/UIKit/ContractPanel.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/PageScroll.h"

namespace quillmar::power {

using uikit::DS;

namespace {

constexpr int kChartHeight = 246;

}  // namespace

SleepPage::SleepPage(Environment environment, QWidget* parent)
    : QWidget(parent), model_(environment.model), kit_(environment.kit) {
    setObjectName(QStringLiteral("quillmar-sleep-page"));
    const auto frame = uikit::makeTitledScrollPage(*this, QStringLiteral("sleep-page-scroll"));
    title_ = frame.title;
    auto* page = frame.column;

    auto* overview = new QWidget;
    auto* overviewLayout = new QVBoxLayout(overview);
    overviewLayout->setContentsMargins(0, 0, 0, 0);
    overviewLayout->setSpacing(14);
    if (environment.makeBatteryChart) {
        chart_ = environment.makeBatteryChart();
        // The factory may be empty or return null; chart_ then stays null and refresh() skips it.
        if (chart_ != nullptr) {
            chart_->setMinimumHeight(kChartHeight);
            overviewLayout->addWidget(chart_);
        }
    }
    // The card reads its value while it is being constructed, so model_ must already exist. The
    // texts stay empty here because retranslate() sets them. Edits in progress go to the slider
    // setter, finished ones to applySharedSleepBatteryCutoff().
    cutoffCard_ = new SleepBatteryCutoffSliderCard({
        .title = {},
        .subtitle = {},
        .value = {[this] { return model_.sleepBatteryCutoffSlider(); },
                  [this](double value) { model_.setSleepBatteryCutoffSlider(value); }},
        .onCommit = [this](double value) { model_.applySharedSleepBatteryCutoff(value); },
        .marks = SleepBatteryCutoffSliderGeometry::marks(),
        .percentFont = uikit::FontToken{.size = 18},
        .tickFont = uikit::FontToken{.size = 11},
        .note = {},
    });
    overviewLayout->addWidget(cutoffCard_);
    batteryPanel_ = new uikit::ContractPanel("sleep.battery_panel.title", "sleep.battery_panel.subtitle", "readback",
                                             DS::green(), overview, kit_);
    page->addWidget(batteryPanel_);

    // Rows get a layout of their own, so rebuilt rows land between the battery panel and the
    // stretch at the bottom.
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(12);
    page->addLayout(rowsLayout_);
    page->addStretch(1);
    frame.scroll->setWidget(frame.ground);

    // Subscribed last, because both callbacks use the title, panel, card and row layout built
    // above.
    revision_ = model_.revision.subscribe([this](const std::uint64_t&) { refresh(); });
    language_ = uikit::followLanguage(kit_, [this] { retranslate(); });
}

SleepPage::~SleepPage() = default;

uikit::FeatureRow* SleepPage::row(std::int64_t id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
}

std::vector<uikit::FeatureRow*> SleepPage::rows() const {
    std::vector<uikit::FeatureRow*> rows;
    // Goes by rowIDs_ to give the order on the page; the map alone would sort by id. Both are
    // filled together, so at() finds each one.
    for (const auto id : rowIDs_) rows.push_back(rows_.at(id));
    return rows;
}

void SleepPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.pageShown();
}

void SleepPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.pageHidden();
}

uikit::FeatureRowInputs SleepPage::rowInputs(const uikit::FeatureSpec& spec) {
    // The lambdas capture this copy and not spec, which refers to an element of a list that the
    // caller soon drops.
    const std::int64_t id = spec.id;
    uikit::FeatureRowInputs inputs;
    inputs.spec = spec;
    inputs.isOn = {[this, id] { return model_.isOn(id); }, [this, id](bool on) { model_.setToggle(id, on); }};
    // Disabled, busy and status are snapshots that go stale until the next refresh(), while isOn
    // asks the model each time it is read.
    inputs.isDisabled = model_.unavailableWithoutDaemon(id);
    inputs.disabledBadgeKey = "common.unavailable";
    inputs.isBusy = model_.isBusy(id);
    inputs.connectionLabel = SleepFeatureCatalogue::connectionLabel(id);
    if (const auto status = model_.statusKey(id)) inputs.statusText = kit_.tr(*status);
    inputs.accessoryColor = DS::blue();
    inputs.onToggle = [this, id](bool on) { model_.handleFeatureToggle(id, on); };
    inputs.showsToggle = true;
    return inputs;
}

void SleepPage::rebuildRowsIfNeeded() {
    const auto specs = model_.visibleFeatureSpecs(kit_.language());
    std::vector<std::int64_t> ids;
    for (const auto& spec : specs) ids.push_back(spec.id);
    // Order counts too. With the same ids the widgets stay; if 25, 27, 28 becomes 25, 27, all
    // three rows are replaced by two new ones.
    if (ids == rowIDs_) return;
    for (auto& [id, row] : rows_) {
        // A toggle in a row can lead back here through the model, so the row is not deleted on the
        // spot. Until the event loop deletes it, it must be out of the layout and hidden. Pointers
        // got earlier from row() or rows() must not be used after this.
        rowsLayout_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    rowIDs_ = ids;
    for (const auto& spec : specs) {
        auto* row = new uikit::FeatureRow(rowInputs(spec), kit_);
        row->setObjectName(QStringLiteral("sleep-feature-%1").arg(spec.id));
        rows_[spec.id] = row;
        rowsLayout_->addWidget(row);
    }
}

void SleepPage::refresh() {
    // Must come first: the loop below looks rows up with at(), which throws for an id without a
    // row.
    rebuildRowsIfNeeded();
    for (const auto& spec : model_.visibleFeatureSpecs(kit_.language())) rows_.at(spec.id)->setInputs(rowInputs(spec));
    // The card and chart inside the panel are updated even while it is hidden, so they are current
    // when it appears.
    batteryPanel_->setVisible(model_.showsBatteryPanel());
    cutoffCard_->refresh();
    if (chart_ != nullptr) {
        // hasPersistentLog depends on telemetryRecords(), not on the shared records passed beside
        // it, so the two can differ.
        chart_->setInputs({.records = model_.sharedTelemetryRecords(),
                           .currentPercent = model_.powerInfo().batteryPercent,
                           .targetLimit = model_.sharedSleepBatteryCutoffPercent(),
                           .isCharging = model_.powerInfo().isCharging,
                           .hasPersistentLog = !model_.telemetryRecords().empty()});
    }
}

void SleepPage::retranslate() {
    title_->setPlainText(kit_.tr("dcs_sleep"));
    setAccessibleName(title_->text());
    cutoffCard_->setTexts(kit_.tr("sleep.battery_cutoff_slider.title"), kit_.tr("sleep.battery_cutoff_slider.subtitle"),
                          kit_.tr("sleep.cutoff.note"));
    // The rows' status texts are translated in rowInputs(), so they change language only through
    // this call.
    refresh();
}

}  // namespace quillmar::power
