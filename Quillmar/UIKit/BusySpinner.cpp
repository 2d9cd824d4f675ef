/*
 * Draws a ring of spokes with graded opacity and turns it by advancing one step per timer tick.
 * Showing the widget starts the timer and hiding it stops it; the step is kept in between, so the
 * spin resumes where it left off.
 */
#include "Quillmar/UIKit/BusySpinner.h"

#include <QPainter>
#include <cmath>
#include <numbers>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {
namespace {

constexpr int kSide = 14;
constexpr int kSpokes = 8;
// Eight spokes a turn, one step every 100 ms: a calm spin at little cost.
constexpr int kStepMilliseconds = 100;

}  // namespace

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_.setInterval(kStepMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

QSize BusySpinner::sizeHint() const {
    return QSize(kSide, kSide);
}

void BusySpinner::showEvent(QShowEvent*) {
    timer_.start();
}

void BusySpinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect().center() + QPointF(0.5, 0.5));
    const QColor base = KitTheme::color(DS::textSec(), *this);
    // 14 / 2 - 1 = 6: the spare point leaves room for the round cap, which reaches 0.8 past the
    // line's end.
    const qreal outer = kSide / 2.0 - 1;
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        QColor colour = base;
        // Adding kSpokes keeps the remainder from going negative. At step 3, spoke 2 gives 7 and
        // the full opacity, spoke 1 gives 6, and spoke 3 gives 0 and a quarter of it.
        colour.setAlphaF(base.alphaF() * (0.25 + 0.75 * ((spoke - step_ + kSpokes) % kSpokes) / (kSpokes - 1)));
        painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        const double angle = spoke * 2 * std::numbers::pi / kSpokes;
        painter.drawLine(QPointF(std::cos(angle) * outer * 0.45, std::sin(angle) * outer * 0.45),
                         QPointF(std::cos(angle) * outer, std::sin(angle) * outer));
    }
}

}  // namespace quillmar::uikit
