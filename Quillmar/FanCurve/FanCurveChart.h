#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/FanCurve/CurveHandleRules.h"
#include "Quillmar/FanCurve/FanCurveGeometry.h"

class QPainter;

namespace quillmar::fanpage {

class CurveHandleKnob;
class FanPageModel;

// The curve card's chart, painted with QPainter: background, grid, the 80–100 °C danger
// zone, axis labels, then either the macOS-default notice or the curve with its five points
// and the marker of where the Mac runs now. Pressing a handle and moving the pointer drags it:
// each move goes to the page as a location in the chart, which keeps the handle within its
// limits and applies the curve. Every point tells what it is in a tooltip. The three handles
// are Tab stops too, moved with the arrow keys (CurveHandleKnob).
class FanCurveChart : public QWidget {
    Q_OBJECT

public:
    explicit FanCurveChart(FanPageModel& model, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    FanCurveGeometry::Size chartSize() const;
    // Where a value sits in this widget's coordinates.
    QPointF positionOf(double temperature, double fanPercent) const;
    // The handle being dragged.
    std::optional<CurveHandle> draggedHandle() const { return dragging_; }
    // Redraws the curve and puts the handles' Tab stops on their points again.
    void refresh();
    const std::vector<CurveHandleKnob*>& knobs() const { return knobs_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void paintChartBackground(QPainter& painter, bool macOSDefault) const;
    void paintNotice(QPainter& painter) const;
    void paintCurve(QPainter& painter) const;
    void paintPoints(QPainter& painter) const;
    void paintMarker(QPainter& painter) const;
    std::optional<CurveAnchor> anchorAt(QPointF location) const;
    void drag(QPointF location);
    void placeKnobs();

    FanPageModel& model_;
    std::optional<CurveHandle> dragging_;
    std::vector<CurveHandleKnob*> knobs_;
    base::Subscription temperature_;
};

}  // namespace quillmar::fanpage
