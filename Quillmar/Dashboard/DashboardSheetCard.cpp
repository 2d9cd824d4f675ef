/*
 * Paints a rounded, outlined face behind the widget's children, using the shared card painter and
 * the two colours it holds.
 */
#include "Quillmar/Dashboard/DashboardSheetCard.h"

#include <QPainter>

#include "Quillmar/UIKit/CardSurface.h"

namespace quillmar::dashboard {

DashboardSheetCard::DashboardSheetCard(uikit::DynamicColor fill, uikit::DynamicColor border, QWidget* parent)
    : QWidget(parent), fill_(fill), border_(border) {}

void DashboardSheetCard::setBorder(const uikit::DynamicColor& border) {
    border_ = border;
    // The size does not depend on the colour, so a repaint is enough.
    update();
}

void DashboardSheetCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    uikit::CardSurface::paint(painter, QRectF(rect()),
                              {.fill = fill_, .border = border_, .cornerRadius = 10, .lineWidth = 1}, *this);
}

}  // namespace quillmar::dashboard
