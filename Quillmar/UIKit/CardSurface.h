#pragma once

#include <QWidget>

#include "Quillmar/UIKit/CardSurfaceStyle.h"
#include "Quillmar/UIKit/DesktopPalette.h"

class QPainter;

namespace quillmar::uikit {

// A card: its children drawn on the kit's rounded card surface (`DS::card`, or
// `DS::debugCard` for debug-only features, outlined in `DS::widgetBorder`). It adds no inset
// of its own; give it a layout with the margins the card needs.
class CardSurface : public QWidget {
    Q_OBJECT

public:
    explicit CardSurface(bool isDebugOnly = false, QWidget* parent = nullptr);

    void setDebugOnly(bool isDebugOnly);
    bool isDebugOnly() const { return isDebugOnly_; }

    // Paints a card surface into `rect`, for views that draw their own cards.
    static void paint(QPainter& painter, const QRectF& rect, const CardSurfaceStyle& style, const QWidget& widget);
    // The same with the colours resolved against `palette`, for drawing away from the widget.
    static void paint(QPainter& painter, const QRectF& rect, const CardSurfaceStyle& style,
                      const DesktopPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isDebugOnly_;
};

// Puts `content` on a card surface, with no inset: the returned card owns it.
CardSurface* dsCardSurface(QWidget* content, bool isDebugOnly = false);

}  // namespace quillmar::uikit
