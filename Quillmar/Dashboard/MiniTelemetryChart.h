#pragma once

#include <QWidget>
#include <vector>

#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::dashboard {

// The telemetry panel's small chart: the recent CPU temperature and fan speed as two lines
// over a grid, with their scales at the sides, the time under the plot and a legend. Drawn
// by hand from MiniTelemetryChartGeometry; it keeps nothing but the four values it is given.
class MiniTelemetryChart : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 202;

    explicit MiniTelemetryChart(const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    void setSeries(std::vector<double> cpuHistory, std::vector<double> fanHistory, uikit::DynamicColor cpuColor,
                   uikit::DynamicColor fanColor);
    const std::vector<double>& cpuHistory() const { return cpuHistory_; }
    const std::vector<double>& fanHistory() const { return fanHistory_; }
    const uikit::DynamicColor& cpuColor() const { return cpuColor_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const uikit::KitEnvironment& kit_;
    std::vector<double> cpuHistory_;
    std::vector<double> fanHistory_;
    uikit::DynamicColor cpuColor_;
    uikit::DynamicColor fanColor_;
};

}  // namespace quillmar::dashboard
