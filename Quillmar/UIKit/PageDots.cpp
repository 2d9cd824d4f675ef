/*
 * Draws a row of dots from a list of flags, a true one in the accent colour. setDots replaces the
 * list and asks for a new size and a repaint; sizeHint and paintEvent share the dot and gap sizes.
 */
#include "Quillmar/UIKit/PageDots.h"

#include <QPainter>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {
namespace {

constexpr int kDot = 8;
constexpr int kSpacing = 6;

}  // namespace

PageDots::PageDots(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PageDots::setDots(std::vector<bool> dots) {
    dots_ = std::move(dots);
    updateGeometry();
    update();
}

QSize PageDots::sizeHint() const {
    const int count = static_cast<int>(dots_.size());
    // Gaps lie only between dots: 3 dots take 24 + 12 = 36. Without the check an empty row would
    // come to -6.
    return QSize(count == 0 ? 0 : count * kDot + (count - 1) * kSpacing, kDot);
}

void PageDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor current = KitTheme::color(DS::blue(), *this);
    const QColor other = KitTheme::color(DS::grey().opacity(0.3), *this);
    const qreal top = (height() - kDot) / 2.0;
    for (std::size_t index = 0; index < dots_.size(); ++index) {
        painter.setBrush(dots_[index] ? current : other);
        painter.drawEllipse(QRectF(static_cast<qreal>(index) * (kDot + kSpacing), top, kDot, kDot));
    }
}

}  // namespace quillmar::uikit
