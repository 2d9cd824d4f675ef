#include "Quillmar/Utilities/Views/WorkbenchSectionFrame.h"

#include <QPainter>
#include <QPainterPath>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::utilities::views {

using uikit::DS;

WorkbenchSectionFrame::WorkbenchSectionFrame(int cornerRadius, QWidget* parent)
    : QWidget(parent), cornerRadius_(cornerRadius) {}

void WorkbenchSectionFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius_, cornerRadius_);
    painter.fillPath(outline, uikit::KitTheme::color(DS::bg(), *this));
    painter.setPen(QPen(uikit::KitTheme::color(DS::widgetBorder(), *this), 1));
    painter.drawPath(outline);
}

}  // namespace quillmar::utilities::views
