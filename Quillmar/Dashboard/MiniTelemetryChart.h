#pragma once

#include <QWidget>
#include <vector>

#include "Quillmar/Dashboard/DashboardThermalHistory.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::dashboard {

// The telemetry panel's small chart: the recent CPU temperature and fan speed as two lines
// over a grid, with their scales at the sides, the time under the plot and a legend. Drawn
// by hand from MiniTelemetryChartGeometry; it keeps nothing but the values it is given.
class MiniTelemetryChart : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 202;

    explicit MiniTelemetryChart(const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    // The samples, oldest first, and the chart's "now" (the clock's uptime at the newest
    // refresh, answered or not).
    void setSeries(std::vector<ThermalSample> samples, platform::Clock::Duration now, uikit::DynamicColor cpuColor,
                   uikit::DynamicColor fanColor);
    const std::vector<ThermalSample>& samples() const { return samples_; }
    platform::Clock::Duration now() const { return now_; }
    const uikit::DynamicColor& cpuColor() const { return cpuColor_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const uikit::KitEnvironment& kit_;
    std::vector<ThermalSample> samples_;
    platform::Clock::Duration now_{};
    uikit::DynamicColor cpuColor_;
    uikit::DynamicColor fanColor_;
};

}  // namespace quillmar::dashboard
