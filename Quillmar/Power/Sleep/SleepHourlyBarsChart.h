#pragma once

#include "Quillmar/Power/Sleep/SleepBatteryChart.h"

namespace quillmar::platform {
class Clock;
}
namespace quillmar::uikit {
struct KitEnvironment;
}

namespace quillmar::power {

class BatteryHourlyBarsWidget;

// The sleep page's battery chart is the power page's twelve-hour charge card, with the sleep
// cut-off drawn where the power page draws its charge limit.
class SleepHourlyBarsChart : public SleepBatteryChart {
public:
    SleepHourlyBarsChart(const uikit::KitEnvironment& kit, const platform::Clock& clock, QWidget* parent = nullptr);

    void setInputs(const SleepBatteryChartInputs& inputs) override;

    BatteryHourlyBarsWidget* bars() const { return bars_; }

private:
    BatteryHourlyBarsWidget* bars_;
};

}  // namespace quillmar::power
