#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QString>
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
    // A legend entry: a round dot of `color`, `dotSize` wide, `spacing` before `label`.
    static QWidget* legendEntry(uikit::KitLabel* label, const uikit::DynamicColor& color, int dotSize, int spacing);
};

}  // namespace quillmar::power
