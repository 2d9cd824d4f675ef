/*
 * Fills the whole widget with the page background, resolving the colour again at each paint.
 */
#include "Quillmar/UIKit/PageGround.h"

#include <QPainter>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {

void PageGround::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KitTheme::color(DS::bg(), *this));
}

}  // namespace quillmar::uikit
