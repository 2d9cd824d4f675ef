#include "Quillmar/Power/PowerChartPainting.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QWidget>

#include "Quillmar/UIKit/KitLabel.h"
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

QWidget* PowerChartPainting::legendEntry(uikit::KitLabel* label, const uikit::DynamicColor& color, int dotSize,
                                         int spacing) {
    class Dot : public QWidget {
    public:
        Dot(uikit::DynamicColor color, int size) : color_(color) { setFixedSize(size, size); }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(uikit::KitTheme::color(color_, *this));
            painter.drawEllipse(rect());
        }

    private:
        uikit::DynamicColor color_;
    };
    auto* entry = new QWidget;
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addWidget(new Dot(color, dotSize), 0, Qt::AlignVCenter);
    row->addWidget(label);
    return entry;
}

}  // namespace quillmar::power
