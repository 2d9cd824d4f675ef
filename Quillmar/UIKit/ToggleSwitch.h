#pragma once

#include <QAbstractButton>

#include "Quillmar/UIKit/FocusRing.h"

namespace quillmar::uikit {

// A small on/off switch tinted `DS::blue`. It never flips itself: a click or the space bar
// asks for the other state (toggleRequested), and the owner decides and shows the result
// with setChecked, so a refused change never shows.
class ToggleSwitch : public FocusRingControl<QAbstractButton> {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void toggleRequested(bool newValue);

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
};

}  // namespace quillmar::uikit
