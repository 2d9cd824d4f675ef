/*
 * Shows a count beside two step arrows and turns clicks and keys into step requests. It stores no
 * number: stepRequested() goes to the owner, which answers with setText() and setStepsAllowed().
 * The two flags both gate the signals and choose the arrow colours. Painting and hit testing share
 * arrowsRect(), so the drawn control and the clickable area stay together.
 */
#include "Quillmar/UIKit/CountStepper.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::uikit {
namespace {

constexpr int kArrowsWidth = 15;
constexpr int kArrowsHeight = 22;
constexpr int kSpacing = 6;

}  // namespace

CountStepper::CountStepper(QWidget* parent)
    : FocusRingControl(parent),
      label_(
          new KitLabel(FontToken{.size = 15, .weight = FontToken::Weight::semibold}, DS::blue(), TextFit::oneLine())) {
    setFocusPolicy(Qt::StrongFocus);
    // A fixed policy holds the widget at its sizeHint(), so that value must cover both text and
    // arrows.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    // The right margin of 15 + 6 = 21 keeps the label clear of the arrows, which are painted
    // rather than laid out.
    layout->setContentsMargins(0, 0, kArrowsWidth + kSpacing, 0);
    layout->addWidget(label_);
}

void CountStepper::setText(const std::string& text) {
    label_->setPlainText(text);
    // A longer count needs more width; this makes the parent layout ask for the size hint again.
    updateGeometry();
}

void CountStepper::setStepsAllowed(bool down, bool up) {
    canStepDown_ = down;
    canStepUp_ = up;
    update();
}

QSize CountStepper::sizeHint() const {
    const QSize text = label_->sizeHint();
    // A text 20 wide and 18 high gives 20 + 6 + 15 = 41 by 22: the arrows set the minimum height.
    return QSize(text.width() + kSpacing + kArrowsWidth, std::max(text.height(), kArrowsHeight));
}

QRectF CountStepper::arrowsRect() const {
    // Right-aligned and centred vertically: at height 30 the top is at 4. Dividing by 2.0 keeps
    // the half pixel for odd differences.
    return QRectF(width() - kArrowsWidth, (height() - kArrowsHeight) / 2.0, kArrowsWidth, kArrowsHeight);
}

void CountStepper::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF arrows = arrowsRect().adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath face;
    face.addRoundedRect(arrows, 4, 4);
    painter.fillPath(face, KitTheme::color(DS::interactiveSurface(), *this));
    painter.strokePath(face, QPen(KitTheme::color(isFocusRingShown() ? DS::blue() : DS::widgetBorder(), *this), 1));
    painter.setPen(QPen(KitTheme::color(DS::widgetBorder(), *this), 1));
    painter.drawLine(QPointF(arrows.left() + 2, arrows.center().y()), QPointF(arrows.right() - 2, arrows.center().y()));

    const auto arrowColour = [this](bool allowed) {
        return KitTheme::color(allowed && isEnabled() ? DS::textPri() : DS::textDisabled(), *this);
    };
    const qreal side = 7;
    // Each arrow is centred in its half. At height 22 the inset face is 21 high and starts at 0.5,
    // so the upper arrow starts at 0.5 + (10.5 - 7) / 2 = 2.25 and the lower one at 12.75.
    const QRectF up(arrows.center().x() - side / 2, arrows.top() + (arrows.height() / 2 - side) / 2, side, side);
    const QRectF down = up.translated(0, arrows.height() / 2);
    painter.save();
    painter.translate(up.center());
    // There is one symbol for both directions: the upper arrow is the down chevron turned about
    // its own centre, hence the translate first and a rectangle centred on the origin.
    painter.rotate(180);
    SystemSymbol::paint(painter, QRectF(-side / 2, -side / 2, side, side), "chevron.down", arrowColour(canStepUp_));
    painter.restore();
    SystemSymbol::paint(painter, down, "chevron.down", arrowColour(canStepDown_));
}

void CountStepper::mousePressEvent(QMouseEvent* event) {
    const QRectF arrows = arrowsRect();
    if (event->button() != Qt::LeftButton || !arrows.contains(event->position())) {
        // The base class ignores the event, so a press beside the arrows can still reach the
        // parent widget.
        QWidget::mousePressEvent(event);
        return;
    }
    // A press exactly on the middle line counts as the lower half. A press on a disallowed arrow
    // emits nothing but is still consumed.
    const bool upper = event->position().y() < arrows.center().y();
    if (upper && canStepUp_) emit stepRequested(+1);
    if (!upper && canStepDown_) emit stepRequested(-1);
}

void CountStepper::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Plus:
            if (canStepUp_) emit stepRequested(+1);
            // Returns even when no step is allowed, so at a limit the key does not pass on to a
            // parent, for example to scroll it.
            return;
        case Qt::Key_Down:
        case Qt::Key_Minus:
            if (canStepDown_) emit stepRequested(-1);
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

}  // namespace quillmar::uikit
