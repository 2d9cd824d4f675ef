/*
 * Draws the preview chart afresh on each paint from geometry that CalibrationPreview works out for
 * the widget's present size. Nothing is cached here, so a resize needs no bookkeeping: the next
 * paint passes the new width and gets a matching grid and curves. The height is pinned to
 * CalibrationPreview::kChartHeight in the constructor, which leaves width as the dimension a
 * layout can change.
 */
#include "Quillmar/FanCurve/CalibrationPreviewChart.h"

#include <QPainter>
#include <QPainterPath>

#include "Quillmar/FanCurve/CalibrationPreview.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::fanpage {
namespace {

using uikit::DS;
using uikit::KitTheme;

QPointF previewPoint(FanCurveGeometry::Point point) {
    return {point.x, point.y};
}

QPainterPath path(const CalibrationPreview::Bezier& curve) {
    QPainterPath path(previewPoint(curve.start));
    path.cubicTo(previewPoint(curve.control1), previewPoint(curve.control2), previewPoint(curve.end));
    return path;
}

}  // namespace

CalibrationPreviewChart::CalibrationPreviewChart(QWidget* parent) : QWidget(parent) {
    setFixedHeight(static_cast<int>(CalibrationPreview::kChartHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize CalibrationPreviewChart::sizeHint() const {
    return {600, static_cast<int>(CalibrationPreview::kChartHeight)};
}

QSize CalibrationPreviewChart::minimumSizeHint() const {
    return {120, static_cast<int>(CalibrationPreview::kChartHeight)};
}

void CalibrationPreviewChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const FanCurveGeometry::Size size{static_cast<double>(width()), static_cast<double>(height())};
    painter.setPen(Qt::NoPen);
    painter.setBrush(KitTheme::color(DS::card(), *this));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);

    // Cleared before the curves as well as the grid: drawPath fills with the current brush, so a
    // leftover card brush would fill the area under each curve.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(KitTheme::color(DS::widgetBorder().opacity(0.55), *this), 1));
    for (const auto& line : CalibrationPreview::calibrationGrid(size))
        painter.drawLine(previewPoint(line.from), previewPoint(line.to));

    painter.setPen(QPen(KitTheme::color(DS::blue(), *this), 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(path(CalibrationPreview::stepResponseCurve(size)));
    // Qt counts dash lengths in pen widths, so at width 3 the pattern 7/3 and 5/3 means 7 units
    // drawn and 5 skipped. The round caps add 1.5 at both ends of a dash, leaving about 2 units of
    // visible gap. Setting the pattern also replaces the SolidLine style given here.
    QPen dashed(KitTheme::color(DS::orange(), *this), 3, Qt::SolidLine, Qt::RoundCap);
    dashed.setDashPattern({7.0 / 3, 5.0 / 3});
    painter.setPen(dashed);
    painter.drawPath(path(CalibrationPreview::resultCurve(size)));
}

}  // namespace quillmar::fanpage
