/*
 * Paints a rounded box from a style fixed at construction: fill first, then the outline, then the
 * symbol, so each lies on top of the one before. The theme colours are resolved against this
 * widget on each paint.
 */
#include "Quillmar/Shell/OnboardingBox.h"

#include <QPainter>
#include <QPainterPath>

#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::shell {

OnboardingBox::OnboardingBox(Style style, QWidget* parent) : QWidget(parent), style_(std::move(style)) {}

void OnboardingBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so half the outline would fall outside the widget: a width of
    // 2 draws the box in by 1 on each side.
    const double inset = style_.outline ? style_.outlineWidth / 2 : 0;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(box, style_.cornerRadius, style_.cornerRadius);
    QColor fill = uikit::KitTheme::color(style_.fill, *this);
    // The opacity multiplies the colour's own alpha: 0.5 on an alpha of 0.8 gives 0.4.
    fill.setAlphaF(fill.alphaF() * style_.fillOpacity);
    painter.fillPath(path, fill);
    if (style_.outline && style_.outlineWidth > 0) {
        QColor outline = uikit::KitTheme::color(*style_.outline, *this);
        outline.setAlphaF(outline.alphaF() * style_.outlineOpacity);
        painter.setPen(QPen(outline, style_.outlineWidth));
        painter.drawPath(path);
    }
    if (!style_.symbol.empty()) {
        const QRectF symbolBox(QPointF(0, 0), QSizeF(style_.symbolSize, style_.symbolSize));
        uikit::SystemSymbol::paint(painter, symbolBox.translated(QRectF(rect()).center() - symbolBox.center()),
                                   style_.symbol, uikit::KitTheme::color(style_.symbolColor, *this));
    }
}

}  // namespace quillmar::shell
