/*
 * Gives one curve point keyboard focus, a focus ring and an accessible name. The knob holds no
 * temperature or fan speed: an arrow key just calls the step callback with a signed change, and
 * the knob stays where it is until its owner calls place with the new centre and name.
 */
#include "Quillmar/FanCurve/CurveHandleKnob.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <cmath>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::fanpage {
namespace {

// Just around the handle's halo (34 points), so the ring circles what the user sees; in the
// text colour, which stands out from every handle's own colour.
constexpr int kSide = 40;
constexpr qreal kRingWidth = 2;
constexpr double kStep = 1;
constexpr double kLargeStep = 5;

}  // namespace

CurveHandleKnob::CurveHandleKnob(CurveHandle handle, Step step, QWidget* parent)
    : FocusRingControl(parent), handle_(handle), step_(std::move(step)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    resize(kSide, kSide);
}

QSize CurveHandleKnob::sizeHint() const {
    return {kSide, kSide};
}

void CurveHandleKnob::place(QPointF center, const QString& name, const QString& help) {
    // The widget's origin is its top left corner, so half the side is taken off: a centre at x =
    // 100.4 gives 80.4, rounded to 80.
    move(static_cast<int>(std::lround(center.x() - kSide / 2.0)),
         static_cast<int>(std::lround(center.y() - kSide / 2.0)));
    if (accessibleName() != name) {
        setAccessibleName(name);
        // A screen reader on the point hears its new values as the arrows move it.
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    setAccessibleDescription(help);
    setToolTip(name);
    setVisible(true);
}

void CurveHandleKnob::keyPressEvent(QKeyEvent* event) {
    const double amount = (event->modifiers() & Qt::ShiftModifier) ? kLargeStep : kStep;
    // Up raises the fan speed although screen y grows downwards, since the steps are in curve
    // units. The arrows return without reaching the base class; other keys go on to QWidget, which
    // lets the parent have them. The callback is called unchecked, so it must not be empty.
    switch (event->key()) {
        case Qt::Key_Left:
            return step_(handle_, -amount, 0);
        case Qt::Key_Right:
            return step_(handle_, amount, 0);
        case Qt::Key_Up:
            return step_(handle_, 0, amount);
        case Qt::Key_Down:
            return step_(handle_, 0, -amount);
        default:
            QWidget::keyPressEvent(event);
    }
}

void CurveHandleKnob::paintEvent(QPaintEvent*) {
    if (!isFocusRingShown()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(uikit::KitTheme::color(uikit::DS::textPri().opacity(0.85), *this), kRingWidth));
    // A pen straddles its path, so half its width plus half a unit is kept free: 1.5 at each side
    // of the 40-unit square leaves an ellipse 37 across, whose stroke is not clipped at the
    // widget's edge.
    const qreal inset = kRingWidth / 2 + 0.5;
    painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
}

}  // namespace quillmar::fanpage
