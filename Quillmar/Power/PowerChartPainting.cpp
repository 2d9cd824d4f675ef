#include "Quillmar/Power/PowerChartPainting.h"

#include <QFontMetricsF>
#include <QPainter>

#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::power {

QFont PowerChartPainting::font(double size, int weight) {
    QFont font = uikit::KitTheme::font({.size = size});
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QPainterPath PowerChartPainting::polyline(const std::vector<ChartPoint>& points, double dx, double dy) {
    QPainterPath path;
    for (std::size_t index = 0; index < points.size(); ++index) {
        const QPointF point(points[index].x + dx, points[index].y + dy);
        if (index == 0) {
            path.moveTo(point);
        } else {
            path.lineTo(point);
        }
    }
    return path;
}

void PowerChartPainting::text(QPainter& painter, const QString& text, double x, double top, Qt::Alignment alignment) {
    const QFontMetricsF metrics(painter.font());
    const double width = metrics.horizontalAdvance(text);
    double left = x;
    if (alignment & Qt::AlignHCenter) left = x - width / 2;
    if (alignment & Qt::AlignRight) left = x - width;
    painter.drawText(QPointF(left, top + metrics.ascent()), text);
}

QColor PowerChartPainting::withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

}  // namespace quillmar::power
