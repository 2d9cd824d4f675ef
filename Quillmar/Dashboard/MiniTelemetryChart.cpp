/*
 * Draws CPU temperature and fan speed over time in two layers: a still image with card, grid,
 * axes, labels and legend, and the sample lines over it. A new series is composed into a frame on
 * a pool thread, working from copies, and the frame comes back through the main thread's event
 * queue. Painting uses that frame if its generation and look are current, and otherwise draws the
 * lines directly over the still image. StillLook gathers the inputs of the still image, so
 * comparing two looks tells whether it can be reused.
 */
#include "Quillmar/Dashboard/MiniTelemetryChart.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <cstring>
#include <utility>

#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::DynamicColor;
using uikit::KitTheme;

constexpr double kRpmLabelWidth = 48;
constexpr double kLegendDot = 7;
constexpr double kLegendDotGap = 5;
constexpr double kLegendItemGap = 18;
constexpr double kEndDot = 6;

QPointF at(const ChartPoint& point) {
    return {point.x, point.y};
}

// A single point yields a path without a segment, which is why runs of one sample are drawn as
// dots instead.
QPainterPath pathThrough(const std::vector<ChartPoint>& points) {
    QPainterPath path;
    if (points.empty()) return path;
    path.moveTo(at(points.front()));
    for (std::size_t index = 1; index < points.size(); ++index) path.lineTo(at(points[index]));
    return path;
}

QPen pen(const QColor& color, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join) {
    QPen pen(color, width);
    pen.setCapStyle(cap);
    pen.setJoinStyle(join);
    return pen;
}

// A text of one or more lines, each centred on `centre`'s x, the block centred on its y.
void drawCentred(QPainter& painter, const QString& text, const QPointF& centre, double lineSpacing = 0) {
    const QFontMetricsF metrics(painter.font());
    const QStringList lines = text.split(QChar('\n'));
    const double lineHeight = metrics.height() + lineSpacing;
    // There is one gap fewer than there are lines: two lines of height 12 with spacing -1 make a
    // block of 23.
    const double blockHeight = lines.size() * metrics.height() + (lines.size() - 1) * lineSpacing;
    double top = centre.y() - blockHeight / 2;
    for (const QString& line : lines) {
        const double width = metrics.horizontalAdvance(line);
        // drawText takes the baseline, so the ascent is added to the top of the line.
        painter.drawText(QPointF(centre.x() - width / 2, top + metrics.ascent()), line);
        top += lineHeight;
    }
}

}  // namespace

MiniTelemetryChart::MiniTelemetryChart(const uikit::KitEnvironment& kit, DynamicColor backdrop, QWidget* parent)
    : QWidget(parent), kit_(kit), backdrop_(backdrop), cpuColor_(DS::green()), fanColor_(DS::blue()) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Qt then skips clearing the background, so each paint must cover the whole widget; the still
    // image does, corners included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The time labels and the legend are worded in the language: a new one redraws them.
    languageSubscription_ = kit_.selectedLanguage.subscribe([this](const std::string&) { update(); });
}

void MiniTelemetryChart::setSeries(std::vector<ThermalSample> samples, platform::Clock::Duration now,
                                   DynamicColor cpuColor, DynamicColor fanColor) {
    // The time is compared too: unchanged samples still move on the chart when now advances.
    if (samples == samples_ && now == now_ && cpuColor == cpuColor_ && fanColor == fanColor_) return;
    samples_ = std::move(samples);
    now_ = now;
    cpuColor_ = cpuColor;
    fanColor_ = fanColor;
    drawAway();
}

void MiniTelemetryChart::drawAway() {
    // Raised before the early return, so that the old frame stops counting as current whichever
    // way the new samples get drawn.
    ++generation_;
    // Hidden, or with a look not drawn yet, the chart draws itself when it is next painted.
    StillLook look = stillLook();
    if (!isVisible() || still_.isNull() || look != stillLook_) {
        update();
        return;
    }
    // The task gets values only and does not touch the widget. Moving the spare image out leaves
    // the member null, so two tasks cannot write into the same buffer; a second one started
    // meanwhile gets a null canvas and makes a fresh copy.
    QThreadPool::globalInstance()->start([still = still_, canvas = std::exchange(spare_, QImage()),
                                          look = std::move(look), samples = samples_, now = now_,
                                          generation = generation_, weak = anchor_.weak()]() mutable {
        QImage frame = paintOver(still, std::move(canvas));
        {
            // The inner scope ends the painter before the frame is handed on.
            QPainter painter(&frame);
            drawSamples(painter, look, samples, now);
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;  // the app is ending
        // Posted to the application object, which lives on the main thread, because the chart may
        // be gone by then. Its weak anchor is looked up only when the call runs there.
        QMetaObject::invokeMethod(
            app,
            [weak, generation, look, frame = std::move(frame)] {
                Anchor::with(weak, [&](MiniTelemetryChart& self) { self.drawnAway(generation, look, frame); });
            },
            Qt::QueuedConnection);
    });
}

// A fresh image of this size would be paged in anew at every sample, which costs more than the
// drawing; the frame before last is written over instead whenever it still fits.
QImage MiniTelemetryChart::paintOver(const QImage& still, QImage canvas) {
    // The copy below takes the whole buffer in one go, so size, format and line length must all
    // agree. A null canvas fails the size test and ends in a plain copy.
    if (canvas.size() != still.size() || canvas.format() != still.format() ||
        canvas.bytesPerLine() != still.bytesPerLine()) {
        return still.copy();
    }
    // Overwrites every byte, so nothing of the earlier frame's lines remains.
    std::memcpy(canvas.bits(), still.constBits(), static_cast<std::size_t>(still.sizeInBytes()));
    // The ratio is not part of the check above: images of equal pixel size can differ in it.
    canvas.setDevicePixelRatio(still.devicePixelRatio());
    return canvas;
}

void MiniTelemetryChart::drawnAway(std::uint64_t generation, const StillLook& look, const QImage& frame) {
    if (generation != generation_) return;  // newer samples are on their way
    frameGeneration_ = generation;
    frameLook_ = look;
    // The buffers rotate: when frame 5 arrives, frame 4 leaves the screen and becomes the canvas
    // for a later task.
    spare_ = std::exchange(frame_, frame);
    update();
}

// Reads the widget, palette, locale and language, so it belongs on the main thread. The result can
// then travel to the pool as a plain value.
MiniTelemetryChart::StillLook MiniTelemetryChart::stillLook() const {
    const MiniTelemetryChartGeometry geometry(width(), height());
    return StillLook{
        .size = size(),
        .pixelRatio = devicePixelRatioF(),
        .palette = KitTheme::desktopPalette(palette()),
        .backdrop = backdrop_,
        .cpuColor = cpuColor_,
        .fanColor = fanColor_,
        .font = KitTheme::font(uikit::FontToken{.size = 10}),
        .rpmLabels = geometry.rpmLabels(QLocale().groupSeparator().toStdString()),
        .timeLabels = geometry.timeLabels(kit_.language(), kit_.localizer),
        .cpuLegend = kit_.tr("dashboard.chart.left_axis_cpu"),
        .fanLegend = kit_.tr("dashboard.chart.right_axis_fan"),
    };
}

// Draws from the look alone; an input added here must also become part of StillLook, or a change
// to it would leave the old image in use.
QImage MiniTelemetryChart::drawStill(const StillLook& look) {
    const MiniTelemetryChartGeometry geometry(look.size.width(), look.size.height());
    const ChartRect& plot = geometry.plot();
    const QRectF bounds(QPointF(0, 0), QSizeF(look.size));
    const auto color = [&look](const DynamicColor& token, double opacity = 1) {
        return KitTheme::toQColor(token.opacity(opacity).resolve(look.palette));
    };

    // Opaque like the screen it is copied to, so that text is smoothed the same way.
    QImage image(look.size * look.pixelRatio, QImage::Format_RGB32);
    // From here on coordinates are logical: a 300 by 150 chart at ratio 2 has 600 by 300 pixels
    // but is still drawn as 300 by 150.
    image.setDevicePixelRatio(look.pixelRatio);
    // Fills the corners outside the rounded card as well, which would otherwise hold undefined
    // pixels.
    image.fill(color(look.backdrop));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    uikit::CardSurface::paint(painter, bounds, {.fill = DS::bg(), .border = {}, .cornerRadius = 10, .lineWidth = 0},
                              look.palette);
    uikit::CardSurface::paint(painter, QRectF(plot.x, plot.y, plot.width, plot.height),
                              {.fill = DS::card().opacity(0.55), .border = {}, .cornerRadius = 8, .lineWidth = 0},
                              look.palette);

    // Collected into one path and stroked once, so that translucent lines do not darken where they
    // meet.
    QPainterPath grid;
    for (const ChartLine& line : geometry.gridLines()) {
        grid.moveTo(at(line.from));
        grid.lineTo(at(line.to));
    }
    painter.strokePath(grid, pen(color(DS::widgetBorder(), 0.38), 0.85, Qt::FlatCap, Qt::MiterJoin));
    QPainterPath axes;
    axes.moveTo(plot.minX(), plot.minY());
    axes.lineTo(plot.minX(), plot.maxY());
    axes.lineTo(plot.maxX(), plot.maxY());
    // Starts a new subpath for the right-hand axis, leaving the top of the plot open.
    axes.moveTo(plot.maxX(), plot.minY());
    axes.lineTo(plot.maxX(), plot.maxY());
    painter.strokePath(axes, pen(color(DS::widgetBorder(), 0.92), 1.1, Qt::FlatCap, Qt::MiterJoin));

    // The labels lie outside the plot, where no line reaches, so they may go under the lines.
    painter.setFont(look.font);
    painter.setPen(color(look.cpuColor, 0.78));
    for (const ChartLabel& label : geometry.temperatureLabels())
        drawCentred(painter, QString::fromStdString(label.text), at(label.centre));
    painter.setPen(color(look.fanColor, 0.78));
    // The spacing of -1 moves the lines of a multi-line label closer together.
    for (const ChartLabel& label : look.rpmLabels)
        drawCentred(painter, QString::fromStdString(label.text), at(label.centre), -1);
    painter.setPen(color(DS::textTer()));
    for (const ChartLabel& label : look.timeLabels)
        drawCentred(painter, QString::fromStdString(label.text), at(label.centre));

    // The legend: CPU first, then the fans, centred as one row.
    const QFontMetricsF metrics(painter.font());
    const std::pair<QString, DynamicColor> items[] = {
        {QString::fromStdString(look.cpuLegend), look.cpuColor},
        {QString::fromStdString(look.fanLegend), look.fanColor},
    };
    // Starts with the single gap between the two items. With texts 40 and 30 wide the row is 18 +
    // 2 × 12 + 70 = 112, so it begins 56 left of the centre.
    double rowWidth = kLegendItemGap;
    for (const auto& [text, token] : items) rowWidth += kLegendDot + kLegendDotGap + metrics.horizontalAdvance(text);
    const ChartPoint centre = geometry.captionCentre();
    double left = centre.x - rowWidth / 2;
    for (const auto& [text, token] : items) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color(token));
        painter.drawEllipse(QRectF(left, centre.y - kLegendDot / 2, kLegendDot, kLegendDot));
        left += kLegendDot + kLegendDotGap;
        painter.setPen(color(token, 0.84));
        painter.drawText(QPointF(left, centre.y - metrics.height() / 2 + metrics.ascent()), text);
        left += metrics.horizontalAdvance(text) + kLegendItemGap;
    }

    // The border comes last, with a clear fill, so that nothing drawn before covers it.
    uikit::CardSurface::paint(
        painter, bounds,
        {.fill = DynamicColor::clear(), .border = DS::widgetBorder(), .cornerRadius = 10, .lineWidth = 1.25},
        look.palette);
    return image;
}

void MiniTelemetryChart::paintEvent(QPaintEvent*) {
    StillLook look = stillLook();
    QPainter painter(this);
    // The look is checked besides the generation, because a resize or a palette change makes a
    // frame outdated without new samples.
    if (!frame_.isNull() && frameGeneration_ == generation_ && frameLook_ == look) {
        painter.drawImage(QPointF(0, 0), frame_);
        return;
    }
    if (still_.isNull() || look != stillLook_) {
        // Renewed here and not in drawAway, which leaves the drawing to this paint whenever the
        // look has changed.
        still_ = drawStill(look);
        stillLook_ = std::move(look);
    }
    painter.drawImage(QPointF(0, 0), still_);
    drawSamples(painter, stillLook_, samples_, now_);
}

// Serves both the widget's painter and the pool thread's image, so everything it needs comes in as
// an argument.
void MiniTelemetryChart::drawSamples(QPainter& painter, const StillLook& look,
                                     const std::vector<ThermalSample>& samples, platform::Clock::Duration now) {
    // Built from the same size as the still image, so the lines match its grid and labels.
    const MiniTelemetryChartGeometry geometry(look.size.width(), look.size.height());
    const ChartRect& plot = geometry.plot();
    const auto color = [&look](const DynamicColor& token, double opacity = 1) {
        return KitTheme::toQColor(token.opacity(opacity).resolve(look.palette));
    };
    painter.setRenderHint(QPainter::Antialiasing);

    // Each run of samples is a line of its own; between runs nothing was measured and nothing
    // is drawn. A run of one sample is a point.
    const auto cpuRuns = geometry.temperatureRuns(samples, now);
    const auto fanRuns = geometry.rpmRuns(samples, now);
    // The gradient spans the plot and not the single run, so equal heights get equal tints in
    // every run.
    QLinearGradient fade(0, plot.minY(), 0, plot.maxY());
    fade.setColorAt(0, color(look.cpuColor, 0.09));
    fade.setColorAt(1, color(look.cpuColor, 0.01));
    for (const auto& run : cpuRuns) {
        if (run.size() < 2) continue;
        QPainterPath area = pathThrough(run);
        // Closes the area from the last point down to the plot's floor and back beneath the first.
        area.lineTo(run.back().x, plot.maxY());
        area.lineTo(run.front().x, plot.maxY());
        area.closeSubpath();
        painter.fillPath(area, fade);
    }
    const auto stroke = [&](const std::vector<MiniTelemetryChartGeometry::Run>& runs, const QPen& linePen) {
        for (const auto& run : runs) {
            if (run.size() < 2) continue;
            painter.strokePath(pathThrough(run), linePen);
        }
    };
    // Fans first, so that the temperature line lies on top where the two cross.
    stroke(fanRuns, pen(color(look.fanColor, 0.88), 2.1, Qt::RoundCap, Qt::RoundJoin));
    stroke(cpuRuns, pen(color(look.cpuColor, 0.96), 2.2, Qt::RoundCap, Qt::RoundJoin));
    painter.setPen(Qt::NoPen);
    const auto dot = [&](const std::optional<ChartPoint>& point, const DynamicColor& token) {
        if (!point) return;
        painter.setBrush(color(token));
        // This overload takes a centre and two radii, hence half the dot's diameter.
        painter.drawEllipse(at(*point), kEndDot / 2, kEndDot / 2);
    };
    // Walks pointers to the two lists, so that the address tells which colour belongs to the run.
    for (const auto* runs : {&fanRuns, &cpuRuns}) {
        const auto& token = runs == &fanRuns ? look.fanColor : look.cpuColor;
        for (const auto& run : *runs)
            if (run.size() == 1) dot(run.front(), token);
    }
    // Drawn after the lines to sit on top of them; where the geometry gives no end point, no dot
    // appears.
    dot(geometry.rpmEndDot(samples, now), look.fanColor);
    dot(geometry.temperatureEndDot(samples, now), look.cpuColor);
}

}  // namespace quillmar::dashboard
