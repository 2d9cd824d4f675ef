/*
 * Fills the sleep chart with one bars widget, edge to edge, and passes each set of inputs on to
 * it; the widget is a child, so Qt deletes it with the chart.
 */
#include "Quillmar/Power/Sleep/SleepHourlyBarsChart.h"

#include <QVBoxLayout>

#include "Quillmar/Power/BatteryHourlyBarsWidget.h"

namespace quillmar::power {

SleepHourlyBarsChart::SleepHourlyBarsChart(const uikit::KitEnvironment& kit, const platform::Clock& clock,
                                           QWidget* parent)
    : SleepBatteryChart(parent), bars_(new BatteryHourlyBarsWidget(kit, clock, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bars_);
}

void SleepHourlyBarsChart::setInputs(const SleepBatteryChartInputs& inputs) {
    // Copied by name: a field added to SleepBatteryChartInputs reaches the bars only once it is
    // listed here.
    bars_->setInputs({.records = inputs.records,
                      .currentPercent = inputs.currentPercent,
                      .targetLimit = inputs.targetLimit,
                      .isCharging = inputs.isCharging,
                      .hasPersistentLog = inputs.hasPersistentLog});
}

}  // namespace quillmar::power
