#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Power/ChartPoint.h"
#include "Quillmar/UIKit/DynamicColor.h"

class QPainter;
class QWidget;

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::power {

// Drawing helpers the power charts share: the kit's font at a size, paths from chart points,
// and small texts placed at computed positions.
class PowerChartPainting {
public:
    PowerChartPainting() = delete;

    static QFont font(double size, int weight);
    static QPainterPath polyline(const std::vector<ChartPoint>& points, double dx = 0, double dy = 0);
    // Draws `text` with its top edge at `top`, aligned to `x` (left, centre or right edge).
    static void text(QPainter& painter, const QString& text, double x, double top, Qt::Alignment alignment);
    static QColor withOpacity(QColor color, double opacity);
    // A plot's grid, `w` by `h`: lines across at `ys` and down at `xs`.
    static void grid(QPainter& painter, const QColor& color, double lineWidth, const std::vector<double>& ys,
                     const std::vector<double>& xs, double w, double h);
    // A target's line across a plot `w` wide at `y`: dashes and gaps five points long.
    static void targetLine(QPainter& painter, const QColor& color, double lineWidth, double y, double w);
    // A legend entry: a round dot of `color`, `dotSize` wide, `spacing` before `label`.
    static QWidget* legendEntry(uikit::KitLabel* label, const uikit::DynamicColor& color, int dotSize, int spacing);
};

// A chart's still part (its ground, scale labels, grid and target line), drawn once into an
// image and laid under each repaint. The charts repaint at every new history sample; their
// antialiased grid lines cost more to draw than the data, and each tall line was handed out to
// the shared thread pool in pieces. Drawn again only when its look changes.
//
// The image is opaque, filled with the colour the chart sits on: a chart that paints every pixel
// of its rect is marked so (Qt::WA_OpaquePaintEvent, see makeOpaque), and its repaint then
// leaves the card and the panels behind it alone.
class ChartStillLayer {
public:
    struct Look {
        QSize size;
        double pixelRatio = 1;
        qint64 palette = 0;  // the widget palette's cache key: a new appearance is a new key
        std::string language;
        double target = 0;
        QRgb ground = 0;
        friend bool operator==(const Look&, const Look&) = default;
    };
    static Look lookOf(const QWidget& widget, std::string language, double target, const QColor& ground);

    // Tells Qt that `chart`, which draws its still layer over its whole rect first, hides what is
    // behind it.
    static void makeOpaque(QWidget& chart);

    // Lays the still part at the painter's origin over the whole rect, drawn by `paintStill`
    // (over the ground) first unless the last one has this look.
    void drawUnder(QPainter& painter, const Look& look, const std::function<void(QPainter&)>& paintStill);
    // Whether the last still part drawn has this look: a repaint would lay the same picture.
    bool holds(const Look& look) const { return look_ == look && !image_.isNull(); }

private:
    QImage image_;
    std::optional<Look> look_;
};

// A chart's data line (its stretches and whatever marks them), drawn once into a clear image and
// laid over the still part at each repaint. A long history is read again every ten seconds and
// the chart's window moves with the clock by a fraction of a pixel each time: stroking a line of
// hundreds of points with round joins each time was most of what an idle page cost. The line is
// drawn again only when its look changes or it has moved by a device pixel or more from the one
// drawn: a point of either line a pixel or more from the other line, or the newest point a pixel
// or more from where it was. A point added or dropped within a pixel of the line, or let go of
// within a pixel of the left edge (x = 0) as the window moves on, draws no different picture worth
// the stroke.
class ChartLineLayer {
public:
    using Stretches = std::vector<std::vector<ChartPoint>>;
    struct Look {
        QSize size;
        double pixelRatio = 1;
        QRgb color = 0;
        friend bool operator==(const Look&, const Look&) = default;
    };

    // Whether `stretches` with this look draw what the layer holds.
    bool shows(const Look& look, const Stretches& stretches) const;
    // Lays the line at the painter's origin over the whole rect, drawn by `paintLine` (at
    // `stretches`) first unless the layer shows them already.
    void drawOver(QPainter& painter, const Look& look, const Stretches& stretches,
                  const std::function<void(QPainter&, const Stretches&)>& paintLine);
    // How many times the line has been drawn into the layer.
    std::size_t renders() const { return renders_; }

private:
    QImage image_;
    std::optional<Look> look_;
    Stretches drawn_;
    std::size_t renders_ = 0;
};

}  // namespace quillmar::power
