#pragma once

#include <QFont>
#include <QImage>
#include <QWidget>
#include <string>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Dashboard/DashboardThermalHistory.h"
#include "Quillmar/Dashboard/MiniTelemetryChartGeometry.h"
#include "Quillmar/UIKit/DesktopPalette.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::dashboard {

// The telemetry panel's small chart: the recent CPU temperature and fan speed as two lines
// over a grid, with their scales at the sides, the time under the plot and a legend. Drawn
// by hand from MiniTelemetryChartGeometry; it keeps nothing but the values it is given and
// the drawing of what does not move with them.
//
// It repaints at every new sample, so a repaint stays small: everything but the lines (the
// cards, grid, axes, labels, legend and outline) is drawn once into an image and copied, and
// the chart is opaque, painting in its rounded corners the colour of the card it sits on
// (`backdrop`), so nothing beneath it repaints with it.
class MiniTelemetryChart : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 202;

    MiniTelemetryChart(const uikit::KitEnvironment& kit, uikit::DynamicColor backdrop, QWidget* parent = nullptr);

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
    // Everything the still layer is drawn from: a change of any of them draws it again.
    struct StillLook {
        QSize size;
        qreal pixelRatio = 1;
        uikit::DesktopPalette palette;
        uikit::DynamicColor backdrop;
        uikit::DynamicColor cpuColor;
        uikit::DynamicColor fanColor;
        QFont font;
        std::vector<ChartLabel> rpmLabels;
        std::vector<ChartLabel> timeLabels;
        std::string cpuLegend;
        std::string fanLegend;

        bool operator==(const StillLook&) const = default;
    };

    StillLook stillLook() const;
    static QImage drawStill(const StillLook& look);

    const uikit::KitEnvironment& kit_;
    uikit::DynamicColor backdrop_;
    std::vector<ThermalSample> samples_;
    platform::Clock::Duration now_{};
    uikit::DynamicColor cpuColor_;
    uikit::DynamicColor fanColor_;
    StillLook stillLook_;
    QImage still_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::dashboard
