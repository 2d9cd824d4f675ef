#include "Quillmar/Power/PowerChartPainting.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>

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

namespace {

double distance(const ChartPoint& a, const ChartPoint& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// How far `point` lies from the segment from `a` to `b`.
double distanceToSegment(const ChartPoint& point, const ChartPoint& a, const ChartPoint& b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length = dx * dx + dy * dy;
    if (length == 0) return distance(point, a);
    const double along = std::clamp(((point.x - a.x) * dx + (point.y - a.y) * dy) / length, 0.0, 1.0);
    return distance(point, {a.x + along * dx, a.y + along * dy});
}

// Whether each point of `stretch` lies less than `reach` from the line through `other`. Both run
// left to right, as a chart's time does, so one walk along `other` serves every point. With
// `spareLeftEdge`, points left of where `other` begins and within `reach` of the plot's left edge
// are spared: the oldest points, let go of at the edge as the window moves on.
bool liesAlong(const std::vector<ChartPoint>& stretch, const std::vector<ChartPoint>& other, double reach,
               bool spareLeftEdge) {
    if (other.empty()) return stretch.empty();
    std::size_t from = 0;  // the first segment that may still reach a point
    for (const auto& point : stretch) {
        if (spareLeftEdge && point.x < reach && point.x < other.front().x) continue;
        if (other.size() == 1) {
            if (distance(point, other.front()) >= reach) return false;
            continue;
        }
        while (from + 2 < other.size() && std::max(other[from].x, other[from + 1].x) < point.x - reach) ++from;
        bool near = false;
        for (std::size_t at = from; !near && at + 1 < other.size(); ++at) {
            if (std::min(other[at].x, other[at + 1].x) > point.x + reach) break;
            near = distanceToSegment(point, other[at], other[at + 1]) < reach;
        }
        if (!near) return false;
    }
    return true;
}

}  // namespace

bool ChartLineLayer::shows(const Look& look, const Stretches& stretches) const {
    if (look_ != look || image_.isNull() || drawn_.size() != stretches.size()) return false;
    // Less than a device pixel, in the chart's points.
    const double reach = 1 / look.pixelRatio;
    for (std::size_t index = 0; index < stretches.size(); ++index) {
        const auto& was = drawn_[index];
        const auto& now = stretches[index];
        if (was.empty() || now.empty()) {
            if (was.empty() != now.empty()) return false;
            continue;
        }
        // Each line runs along the other, and the newest point (where a chart marks it) stays
        // put: a point added or dropped within a pixel of the line draws the same picture, and so
        // does the oldest point leaving at the left edge. What that leaves behind is a pixel wide
        // and goes with the next stroke, at the latest once the line has crept a pixel.
        if (distance(was.back(), now.back()) >= reach || !liesAlong(now, was, reach, false) ||
            !liesAlong(was, now, reach, true))
            return false;
    }
    return true;
}

void ChartLineLayer::drawOver(QPainter& painter, const Look& look, const Stretches& stretches,
                              const std::function<void(QPainter&, const Stretches&)>& paintLine) {
    if (!shows(look, stretches)) {
        image_ = QImage(look.size * look.pixelRatio, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(look.pixelRatio);
        image_.fill(Qt::transparent);
        QPainter line(&image_);
        paintLine(line, stretches);
        look_ = look;
        // What was drawn is what later points are measured against: a line creeping by a
        // fraction of a pixel at each reading is drawn again once it has moved a whole one.
        drawn_ = stretches;
        ++renders_;
    }
    painter.drawImage(QPointF(0, 0), image_);
}

}  // namespace quillmar::power
