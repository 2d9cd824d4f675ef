#include "Quillmar/UIKit/FocusedWheel.h"

#include <QEvent>
#include <QWidget>

namespace quillmar::uikit {
namespace {

class FocusedWheelFilter final : public QObject {
public:
    explicit FocusedWheelFilter(QWidget& control) : QObject(&control), control_(control) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &control_ || event->type() != QEvent::Wheel || control_.hasFocus()) return false;
        // Ignored and taken: Qt then offers the wheel to the control's parents, up to the page's
        // scroll area.
        event->ignore();
        return true;
    }

private:
    QWidget& control_;
};

}  // namespace

void takeWheelOnlyWhenFocused(QWidget& control) {
    // The wheel gives no focus, so an unfocused control never takes it by a turn of the wheel.
    if (control.focusPolicy() == Qt::WheelFocus) control.setFocusPolicy(Qt::StrongFocus);
    control.installEventFilter(new FocusedWheelFilter(control));
}

}  // namespace quillmar::uikit
