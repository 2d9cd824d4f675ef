#include "Quillmar/UIKit/CardSurface.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {

CardSurface::CardSurface(bool isDebugOnly, QWidget* parent) : QWidget(parent), isDebugOnly_(isDebugOnly) {}

void CardSurface::setDebugOnly(bool isDebugOnly) {
    // Rows pass it again at every refresh of their page; only a change is drawn.
    if (isDebugOnly == isDebugOnly_) return;
    isDebugOnly_ = isDebugOnly;
    update();
}

void CardSurface::paint(QPainter& painter, const QRectF& rect, const CardSurfaceStyle& style, const QWidget& widget) {
    paint(painter, rect, style, KitTheme::desktopPalette(widget.palette()));
}

void CardSurface::paint(QPainter& painter, const QRectF& rect, const CardSurfaceStyle& style,
                        const DesktopPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is centred on the edge of the shape; inset by half its width so that it
    // stays whole inside the widget.
    const qreal inset = style.lineWidth / 2;
    const QRectF shape = rect.adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(shape, style.cornerRadius, style.cornerRadius);
    painter.fillPath(path, KitTheme::toQColor(style.fill.resolve(palette)));
    painter.strokePath(path, QPen(KitTheme::toQColor(style.border.resolve(palette)), style.lineWidth));
    painter.restore();
}

void CardSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), CardSurfaceStyle::card(isDebugOnly_), *this);
}

CardSurface* dsCardSurface(QWidget* content, bool isDebugOnly) {
    auto* card = new CardSurface(isDebugOnly);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    return card;
}

}  // namespace quillmar::uikit
