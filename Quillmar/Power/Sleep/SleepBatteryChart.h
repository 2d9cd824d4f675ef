#pragma once

#include <QWidget>

#include "Quillmar/Power/Sleep/SleepBatteryChartInputs.h"

namespace quillmar::power {

// The chart at the top of the sleep page's battery panel; the page tells it what to draw
// whenever the history, the charge or the cut-off changes.
class SleepBatteryChart : public QWidget {
public:
    using QWidget::QWidget;

    virtual void setInputs(const SleepBatteryChartInputs& inputs) = 0;
};

}  // namespace quillmar::power
