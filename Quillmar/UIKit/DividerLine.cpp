/*
 * Draws a rule of height 1 that takes the width its layout offers, filling itself with the divider
 * colour resolved at each paint.
 */
#include "Quillmar/UIKit/DividerLine.h"

#include <QPainter>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {

DividerLine::DividerLine(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DividerLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KitTheme::color(DS::divider(), *this));
}

}  // namespace quillmar::uikit
