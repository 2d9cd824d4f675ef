/*
 * Paints the preset button by hand, from left to right: symbol, title, chevron, all on a rounded
 * field. The title is the button's own text(), and titleFontFor() chooses both its font size and
 * the string to draw for a given width. The muted state changes only the colours; the button still
 * takes clicks and focus.
 */
#include "Quillmar/FanCurve/PresetMenuButton.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::fanpage {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::KitTheme;

constexpr qreal kHeight = 38;
constexpr qreal kInset = 12;
constexpr qreal kSpacing = 8;
constexpr qreal kSymbolSide = 12;
constexpr qreal kChevronSide = 10;
constexpr qreal kMinimumGap = 6;
constexpr qreal kRadius = 10;
constexpr double kTitleSize = 14;
constexpr double kTitleMinimumScale = 0.82;

}  // namespace

PresetMenuButton::PresetMenuButton(QWidget* parent) : FocusRingControl(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PresetMenuButton::setMuted(bool muted) {
    muted_ = muted;
    update();
}

QSize PresetMenuButton::sizeHint() const {
    return {300, static_cast<int>(kHeight)};
}

QSize PresetMenuButton::minimumSizeHint() const {
    return {240, static_cast<int>(kHeight)};
}

QFont PresetMenuButton::titleFontFor(qreal available, QString* shown) const {
    // Tries 14 points, then steps of 0.02 down to 0.82 of that, about 11.5, and takes the first
    // size that fits. The 1e-9 absorbs rounding in the repeated subtraction, so the last step is
    // not skipped. If none fits, the text is elided at the smallest size.
    for (double scale = 1.0; scale >= kTitleMinimumScale - 1e-9; scale -= 0.02) {
        const QFont font = KitTheme::font(FontToken{.size = kTitleSize * scale, .weight = FontToken::Weight::semibold});
        if (QFontMetricsF(font).horizontalAdvance(text()) <= available) {
            *shown = text();
            return font;
        }
    }
    const QFont font =
        KitTheme::font(FontToken{.size = kTitleSize * kTitleMinimumScale, .weight = FontToken::Weight::semibold});
    *shown = QFontMetricsF(font).elidedText(text(), Qt::ElideRight, available);
    return font;
}

QString PresetMenuButton::visibleTitle() const {
    QString shown;
    titleFontFor(width() - 2 * kInset - kSymbolSide - kChevronSide - 2 * kSpacing - kMinimumGap, &shown);
    return shown;
}

void PresetMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the 1.2 pen, so the outline is not clipped at the widget's edge.
    const QRectF face = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
    QPainterPath shape;
    shape.addRoundedRect(face, kRadius, kRadius);

    const auto fill = muted_ ? DS::card().opacity(0.65) : DS::interactiveSurface();
    const auto border = muted_ ? DS::widgetBorder().opacity(0.55) : DS::interactiveBorder();
    const QColor content = KitTheme::color(muted_ ? DS::textTer() : DS::textPri(), *this);
    painter.fillPath(shape, KitTheme::color(fill, *this));
    painter.setPen(QPen(KitTheme::color(isFocusRingShown() ? DS::blue() : border, *this), 1.2));
    painter.drawPath(shape);

    const qreal middle = height() / 2.0;
    qreal x = kInset;
    uikit::SystemSymbol::paint(painter, QRectF(x, middle - kSymbolSide / 2, kSymbolSide, kSymbolSide),
                               "slider.horizontal.3", content);
    x += kSymbolSide + kSpacing;
    const qreal chevronLeft = width() - kInset - kChevronSide;
    QString shown;
    // At a width of 300 the title starts at 32 and the chevron at 278, leaving 278 - 6 - 32 = 240
    // for the text.
    const QFont font = titleFontFor(chevronLeft - kMinimumGap - x, &shown);
    painter.setFont(font);
    painter.setPen(content);
    const QFontMetricsF metrics(font);
    // drawText() takes the baseline, not the top. With a middle of 19, an ascent of 14 and a
    // descent of 4 the baseline is 24, and the text spans 10 to 28.
    painter.drawText(QPointF(x, middle + (metrics.ascent() - metrics.descent()) / 2), shown);
    uikit::SystemSymbol::paint(painter, QRectF(chevronLeft, middle - kChevronSide / 2, kChevronSide, kChevronSide),
                               "chevron.down", content);
}

}  // namespace quillmar::fanpage
