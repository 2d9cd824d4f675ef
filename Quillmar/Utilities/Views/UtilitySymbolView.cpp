/*
 * Paints one named symbol over the whole of a fixed square and lets the mouse through. The name
 * and colour are only stored; each paint resolves the colour against this widget, so set() has no
 * more to do than ask for a repaint.
 */
#include "Quillmar/Utilities/Views/UtilitySymbolView.h"

#include <QPainter>

#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::utilities::views {

UtilitySymbolView::UtilitySymbolView(std::string name, uikit::DynamicColor color, int size, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), color_(std::move(color)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void UtilitySymbolView::set(std::string name, uikit::DynamicColor color) {
    name_ = std::move(name);
    color_ = std::move(color);
    update();
}

void UtilitySymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    uikit::SystemSymbol::paint(painter, QRectF(rect()), name_, uikit::KitTheme::color(color_, *this));
}

}  // namespace quillmar::utilities::views
