/*
 * Fills a fixed-size widget with a borderless disc, looking the colour up through the kept pointer
 * at every paint, so nothing here holds a resolved colour.
 */
#include "Quillmar/UIKit/StatusDot.h"

#include <QPainter>

#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {

StatusDot::StatusDot(const DynamicColor& color, QWidget* parent) : QWidget(parent), color_(&color) {
    setFixedSize(kSide, kSide);
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KitTheme::color(*color_, *this));
    painter.drawEllipse(QRectF(rect()));
}

}  // namespace quillmar::uikit
