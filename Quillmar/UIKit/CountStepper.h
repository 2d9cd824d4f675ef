#pragma once

#include <QWidget>

#include "Quillmar/UIKit/FocusRing.h"

#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::uikit {

// A count with a pair of step arrows: the count text on the left, a small up/down control on
// the right. Clicks on the arrows and the Up/Down (or +/-) keys ask for a step; the owner
// decides and shows the new text. Each arrow is drawn disabled when its step is not allowed.
class CountStepper : public FocusRingControl<QWidget> {
    Q_OBJECT

public:
    explicit CountStepper(QWidget* parent = nullptr);

    void setText(const std::string& text);
    void setStepsAllowed(bool down, bool up);
    KitLabel* label() const { return label_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // +1 or -1.
    void stepRequested(int direction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF arrowsRect() const;

    KitLabel* label_;
    bool canStepDown_ = true;
    bool canStepUp_ = true;
};

}  // namespace quillmar::uikit
