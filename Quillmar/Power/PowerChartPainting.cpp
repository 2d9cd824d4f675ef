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

void PowerChartPainting::grid(QPainter& painter, const QColor& color, double lineWidth, const std::vector<double>& ys,
                              const std::vector<double>& xs, double w, double h) {
    QPen pen(color, lineWidth);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    for (double y : ys) painter.drawLine(QPointF(0, y), QPointF(w, y));
    for (double x : xs) painter.drawLine(QPointF(x, 0), QPointF(x, h));
}

void PowerChartPainting::targetLine(QPainter& painter, const QColor& color, double lineWidth, double y, double w) {
    QPen pen(color, lineWidth);
    pen.setDashPattern({5 / lineWidth, 5 / lineWidth});
    painter.setPen(pen);
    painter.drawLine(QPointF(0, y), QPointF(w, y));
}

ChartStillLayer::Look ChartStillLayer::lookOf(const QWidget& widget, std::string language, double target,
                                              const QColor& ground) {
    return {.size = widget.size(),
            .pixelRatio = widget.devicePixelRatioF(),
            .palette = widget.palette().cacheKey(),
            .language = std::move(language),
            .target = target,
            .ground = ground.rgba()};
}

void ChartStillLayer::makeOpaque(QWidget& chart) {
    chart.setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChartStillLayer::drawUnder(QPainter& painter, const Look& look, const std::function<void(QPainter&)>& paintStill) {
    if (look_ != look || image_.isNull()) {
        // Drawn over the ground the card would have drawn there: the same picture as drawing
        // it straight onto the card.
        image_ = QImage(look.size * look.pixelRatio, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(look.pixelRatio);
        image_.fill(QColor::fromRgba(look.ground));
        QPainter still(&image_);
        paintStill(still);
        look_ = look;
    }
    // Every pixel is replaced, so it is copied rather than blended.
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), image_);
    painter.restore();
}

}  // namespace quillmar::power
