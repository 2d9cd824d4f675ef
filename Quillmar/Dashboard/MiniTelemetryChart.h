#pragma once

#include <QFont>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Base/WeakAnchor.h"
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
// (`backdrop`), so nothing beneath it repaints with it. The lines of new samples are drawn
// into a copy of that image on a thread of Qt's global pool, and the chart repaints with it
// when it is back: drawn on the GUI thread, each long fill would be split over that pool's
// threads and waited for, which costs more than the drawing. Until a new look, language or
// size has its image, the chart draws itself in place.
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

    using Anchor = base::WeakAnchor<MiniTelemetryChart>;

    StillLook stillLook() const;
    static QImage drawStill(const StillLook& look);
    static void drawSamples(QPainter& painter, const StillLook& look, const std::vector<ThermalSample>& samples,
                            platform::Clock::Duration now);
    void drawAway();
    static QImage paintOver(const QImage& still, QImage canvas);
    void drawnAway(std::uint64_t generation, const StillLook& look, const QImage& frame);

    const uikit::KitEnvironment& kit_;
    uikit::DynamicColor backdrop_;
    std::vector<ThermalSample> samples_;
    platform::Clock::Duration now_{};
    uikit::DynamicColor cpuColor_;
    uikit::DynamicColor fanColor_;
    StillLook stillLook_;
    QImage still_;
    // The latest samples' drawing away: the one asked for last, and the last that came back.
    std::uint64_t generation_ = 0;
    std::uint64_t frameGeneration_ = 0;
    StillLook frameLook_;
    QImage frame_;
    QImage spare_;  // the frame shown before `frame_`, drawn over by the next drawing
    base::Subscription languageSubscription_;
    Anchor anchor_{this};  // last: drawings still on their way stop reaching this once it goes
};

}  // namespace quillmar::dashboard
