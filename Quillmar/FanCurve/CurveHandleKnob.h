#pragma once

#include <QWidget>
#include <functional>

#include "Quillmar/FanCurve/CurveHandleRules.h"
#include "Quillmar/UIKit/FocusRing.h"

namespace quillmar::fanpage {

// The keyboard's way to a handle of the curve: a Tab stop sitting over the point the chart
// draws, named for assistive technology with the point's label and values. The arrow keys
// step the point (left and right the temperature, up and down the fan speed, by 1 or with
// Shift by 5); the chart itself takes the pointer, so this lets every mouse event through.
class CurveHandleKnob : public uikit::FocusRingControl<QWidget> {
    Q_OBJECT

public:
    using Step = std::function<void(CurveHandle, double temperatureStep, double fanPercentStep)>;

    CurveHandleKnob(CurveHandle handle, Step step, QWidget* parent);

    CurveHandle handle() const { return handle_; }
    // Centres the knob on the point and names it.
    void place(QPointF center, const QString& name, const QString& help);
    bool isRingShown() const { return isFocusRingShown(); }

    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    CurveHandle handle_;
    Step step_;
};

}  // namespace quillmar::fanpage
