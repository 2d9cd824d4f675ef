/*
 * Sizes and paints a button entirely from `look_`. The same helpers measure the shadow, the
 * symbol, the space around the title and the title itself for the size hints, for the queries and
 * for paintEvent, so layout and drawing agree. setLook stores a look, then asks for a new size and
 * a repaint. The fitted title is not kept: titleFor works it out from the current width at each
 * call.
 */
#include "Quillmar/UIKit/LookButton.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/QtText.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::uikit {
namespace {

// Only the inner half of a blur is kept inside the widget: the outer half is faint, and
// keeping it would push the face away from its neighbours' edges.
constexpr qreal kShadowExtentFraction = 0.5;
constexpr qreal kPressedOpacity = 0.75;
constexpr qreal kFocusRingWidth = 2;
constexpr qreal kFocusRingInnerWidth = 1.5;

}  // namespace

LookButton::LookButton(ButtonLook look, QWidget* parent) : FocusRingControl(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Goes through setLook so that the button's text follows the first look as it does later ones.
    setLook(look);
}

// The text is compared as well as the look because setText is public on the base class: a text
// changed from outside is put back by the next setLook, even with an equal look.
void LookButton::setLook(const ButtonLook& look) {
    // Pages hand their rows the same looks at every refresh: a relayout and a repaint of a
    // button that looks the same are all cost.
    if (look == look_ && text() == buttonText(look_.title)) return;
    look_ = look;
    // The title also names the button for assistive technology; "&" is a plain ampersand.
    setText(buttonText(look_.title));
    // setText does nothing when the title is unchanged, so a look that differs only in padding,
    // font or shadow needs these two calls.
    updateGeometry();
    update();
}

// Room for the shadow on each side, moved by its offset. A blur of 12 with offsets 0 and 4 gives
// an extent of 6: 6 at left and right, 2 on top and 10 below.
QMarginsF LookButton::shadowMargins() const {
    if (!look_.shadow) return {};
    const qreal extent = std::ceil(look_.shadow->blurRadius * kShadowExtentFraction);
    return QMarginsF(
        std::max<qreal>(0, extent - look_.shadow->offsetX), std::max<qreal>(0, extent - look_.shadow->offsetY),
        extent + std::max<qreal>(0, look_.shadow->offsetX), extent + std::max<qreal>(0, look_.shadow->offsetY));
}

qreal LookButton::symbolSide() const {
    return look_.systemImage.empty() ? 0 : look_.symbolFont.size;
}

// Measured with the title's full-size font, so a title that shrinks to fit does not make the
// button lower.
qreal LookButton::contentHeight() const {
    const QFontMetricsF metrics(KitTheme::font(look_.titleFont));
    return std::max(symbolSide(), look_.title.empty() ? 0 : metrics.height());
}

// The spacing counts only between a symbol and a title. Padding 12, a symbol of 16 and spacing 6
// without a shadow come to 24 + 16 + 6 = 46.
qreal LookButton::chromeWidth() const {
    const qreal spacing = (!look_.systemImage.empty() && !look_.title.empty()) ? look_.spacing : 0;
    const QMarginsF shadow = shadowMargins();
    return 2 * look_.horizontalPadding + symbolSide() + spacing + shadow.left() + shadow.right();
}

// Tries the title at full size, then scaled down, then truncated at the smallest scale. The half
// pixel of tolerance keeps fractional text widths from setting off a needless step.
LookButton::Title LookButton::titleFor(qreal available) const {
    Title title;
    title.text = QString::fromStdString(look_.title);
    title.font = KitTheme::font(look_.titleFont);
    const qreal natural = QFontMetricsF(title.font).horizontalAdvance(title.text);
    if (natural <= available + 0.5) return title;
    if (look_.titleFit.minimumScale < 1 && natural > 0) {
        // A title 100 wide with 80 available starts at 0.8. With 60 available and a minimum of 0.7
        // it starts at 0.7, skips the loop and goes on to be truncated if it is still too wide.
        double scale = std::max(look_.titleFit.minimumScale, available / natural);
        title.font = KitTheme::font(look_.titleFont.scaled(scale));
        // Hinting rounds glyph advances, so the proportional size may still be a little too wide.
        while (scale > look_.titleFit.minimumScale &&
               QFontMetricsF(title.font).horizontalAdvance(title.text) > available + 0.5) {
            // The step is held at the minimum scale, which also ends the loop.
            scale = std::max(look_.titleFit.minimumScale, scale - 0.02);
            title.font = KitTheme::font(look_.titleFont.scaled(scale));
        }
        title.shrunk = true;
    }
    const QFontMetricsF metrics(title.font);
    if (metrics.horizontalAdvance(title.text) > available + 0.5) {
        title.text = metrics.elidedText(title.text, Qt::ElideRight, available);
        title.elided = true;
    }
    return title;
}

QRectF LookButton::faceRect() const {
    return QRectF(rect()).marginsRemoved(shadowMargins());
}

// This and the two queries below pass titleFor the same width as paintEvent does, so they describe
// the title as it is drawn.
bool LookButton::isTitleElided() const {
    return titleFor(width() - chromeWidth()).elided;
}

bool LookButton::isTitleShrunk() const {
    return titleFor(width() - chromeWidth()).shrunk;
}

QString LookButton::visibleTitle() const {
    return titleFor(width() - chromeWidth()).text;
}

bool LookButton::isClipped() const {
    return faceRect().height() + 0.5 < contentHeight() + 2 * look_.verticalPadding;
}

QSize LookButton::sizeHint() const {
    const QMarginsF shadow = shadowMargins();
    const qreal title =
        QFontMetricsF(KitTheme::font(look_.titleFont)).horizontalAdvance(QString::fromStdString(look_.title));
    // Rounding up and the extra pixel let the title keep its full size at the hinted width: chrome
    // 46 and a title of 47.3 give 95, which leaves 49 for the title.
    const qreal width = chromeWidth() + std::ceil(title) + 1;
    const qreal height = contentHeight() + 2 * look_.verticalPadding + shadow.top() + shadow.bottom();
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

QSize LookButton::minimumSizeHint() const {
    const QSize hint = sizeHint();
    if (look_.title.empty()) return hint;
    // A one-line title may truncate down to a letter and the ellipsis.
    const QFontMetricsF metrics(KitTheme::font(look_.titleFont.scaled(look_.titleFit.minimumScale)));
    // Capped by the title's share of the full hint, so a title shorter than the sample does not
    // get a minimum wider than its hint.
    const qreal title = std::min<qreal>(hint.width() - chromeWidth(), metrics.horizontalAdvance(QStringLiteral("W…")));
    return QSize(static_cast<int>(std::ceil(chromeWidth() + title)), hint.height());
}

void LookButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The factors multiply: a look at 0.8 drawn while pressed comes to 0.6. This holds for
    // everything painted until the focus ring sets its own opacity.
    painter.setOpacity(look_.opacity * (isDown() ? kPressedOpacity : 1.0) *
                       (isEnabled() ? 1.0 : look_.disabledOpacity));
    const QRectF face = faceRect();
    // A radius beyond half the height becomes a capsule end: 999 on a face 36 high gives 18.
    const qreal radius = std::min(look_.cornerRadius, face.height() / 2);

    if (look_.shadow) {
        // A soft shadow from a few widening, fading outlines of the face.
        const QColor base = KitTheme::color(look_.shadow->color, *this);
        const int steps = std::max(1, static_cast<int>(std::ceil(look_.shadow->blurRadius * kShadowExtentFraction)));
        const QRectF shadowFace = face.translated(look_.shadow->offsetX, look_.shadow->offsetY);
        for (int step = steps; step >= 1; --step) {
            QColor layer = base;
            // The layers' alphas add up to the base alpha. With 6 steps the outermost gets about
            // 0.05 of it and the innermost about 0.29, and since each is a filled shape they build
            // up towards the face.
            layer.setAlphaF(base.alphaF() * (1.0 - static_cast<qreal>(step) / (steps + 1)) / steps * 2);
            QPainterPath path;
            path.addRoundedRect(shadowFace.adjusted(-step, -step, step, step), radius + step, radius + step);
            painter.fillPath(path, layer);
        }
    }
    QPainterPath facePath;
    facePath.addRoundedRect(face, radius, radius);
    if (look_.fill) painter.fillPath(facePath, KitTheme::color(*look_.fill, *this));
    if (look_.outline && look_.outlineWidth > 0) {
        // A stroke is centred on its path, so half its width inwards keeps the outline within the
        // face.
        const qreal inset = look_.outlineWidth / 2;
        QPainterPath outline;
        outline.addRoundedRect(face.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
        painter.strokePath(outline, QPen(KitTheme::color(*look_.outline, *this), look_.outlineWidth));
    }

    const QColor content = KitTheme::color(look_.content, *this);
    const Title title = titleFor(width() - chromeWidth());
    const QFontMetricsF metrics(title.font);
    const qreal titleWidth = look_.title.empty() ? 0 : metrics.horizontalAdvance(title.text);
    const qreal spacing = (!look_.systemImage.empty() && !look_.title.empty()) ? look_.spacing : 0;
    const qreal total = symbolSide() + spacing + titleWidth;
    // Centres symbol and title together, but starts no closer to the face's left edge than the
    // padding.
    qreal x = face.left() + std::max(look_.horizontalPadding, (face.width() - total) / 2);
    const qreal centreY = face.center().y();

    const bool symbolFirst = look_.symbolPlacement == ButtonLook::SymbolPlacement::leading;
    // Both lambdas draw at `x` and move it on, so the order in which they are called is the order
    // on screen.
    const auto drawSymbol = [&] {
        if (look_.systemImage.empty()) return;
        // Line art sits a little inside the font size, as symbol glyphs do.
        const qreal side = symbolSide() * 0.85;
        SystemSymbol::paint(painter, QRectF(x + (symbolSide() - side) / 2, centreY - side / 2, side, side),
                            look_.systemImage, content);
        x += symbolSide() + spacing;
    };
    const auto drawTitle = [&] {
        if (look_.title.empty()) return;
        painter.setFont(title.font);
        painter.setPen(content);
        // drawText takes the baseline: with the centre at 18, a height of 20 and an ascent of 15
        // it lies at 18 - 10 + 15 = 23.
        painter.drawText(QPointF(x, centreY - metrics.height() / 2 + metrics.ascent()), title.text);
        x += titleWidth + spacing;
    };
    if (symbolFirst) {
        drawSymbol();
        drawTitle();
    } else {
        drawTitle();
        drawSymbol();
    }

    if (isFocusRingShown()) {
        // The ring keeps its full strength however faint the look is.
        painter.setOpacity(1);
        const qreal inset = kFocusRingWidth / 2;
        QPainterPath ring;
        ring.addRoundedRect(face.adjusted(inset, inset, -inset, -inset), radius, radius);
        painter.strokePath(ring, QPen(KitTheme::color(DS::blue().opacity(0.8), *this), kFocusRingWidth));
        // On a filled face the blue ring can vanish into the fill (a blue button): a line in
        // the title's colour just inside it, which stands out from the fill by design.
        if (look_.fill) {
            // The blue ring covers the outer 2 pixels of the face; this line is centred at 2.75,
            // so it covers 2 to 3.5 and touches the ring without overlapping it.
            const qreal innerInset = kFocusRingWidth + kFocusRingInnerWidth / 2;
            QPainterPath inner;
            inner.addRoundedRect(face.adjusted(innerInset, innerInset, -innerInset, -innerInset),
                                 std::max<qreal>(radius - kFocusRingWidth, 0),
                                 std::max<qreal>(radius - kFocusRingWidth, 0));
            painter.strokePath(inner, QPen(content, kFocusRingInnerWidth));
        }
    }
}

}  // namespace quillmar::uikit
