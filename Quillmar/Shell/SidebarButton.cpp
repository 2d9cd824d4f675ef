/*
 * Paints a sidebar row by hand and measures its title with the same constants that place it.
 * Setters store state and ask for a repaint; painting, `visibleTitle` and `isTitleElided` all go
 * through `fittedTitle`, so what they report matches what is drawn. The size hints use the same
 * horizontal layout: padding, symbol frame, gap, title, padding.
 */
#include "Quillmar/Shell/SidebarButton.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FontToken.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::shell {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::KitTheme;

constexpr qreal kPadding = 12;
constexpr qreal kSymbolFrame = 18;
constexpr qreal kSpacing = 10;
constexpr double kMinimumTitleScale = 0.78;
constexpr qreal kFocusRingWidth = 2;
const FontToken kTitleFont{.size = 14};
const FontToken kSymbolFont{.size = 13};

}  // namespace

SidebarButton::SidebarButton(std::string itemId, QWidget* parent)
    : QAbstractButton(parent), itemId_(std::move(itemId)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint when the pointer enters or leaves, which the `underMouse` fill in
    // `paintEvent` relies on.
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarButton::setTitle(const std::string& title) {
    const QString text = QString::fromStdString(title);
    setText(text);
    setAccessibleName(text);
    // The size hint depends on the title's width, so the layout has to ask for it again; a new
    // symbol needs only a repaint because its frame is fixed.
    updateGeometry();
    update();
}

void SidebarButton::setSystemImage(std::string systemImage) {
    systemImage_ = std::move(systemImage);
    update();
}

void SidebarButton::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

qreal SidebarButton::titleSpace() const {
    // The fixed parts take 12 + 12 + 18 + 10 = 52, so a row 200 wide leaves 148 for the title.
    return width() - 2 * kPadding - kSymbolFrame - kSpacing;
}

// Returns the first size at which the whole title fits, trying 14, then 13.72 and so on down to
// 10.92. The small tolerance keeps accumulated rounding from skipping the 0.78 step.
SidebarButton::FittedTitle SidebarButton::fittedTitle(qreal available) const {
    const QString title = text();
    // Shrink in small steps down to the smallest size allowed, then truncate at that size.
    for (double scale = 1.0; scale >= kMinimumTitleScale - 1e-9; scale -= 0.02) {
        const QFont font = KitTheme::font(kTitleFont.scaled(scale));
        if (QFontMetricsF(font).horizontalAdvance(title) <= available) return {title, font, false};
    }
    const QFont font = KitTheme::font(kTitleFont.scaled(kMinimumTitleScale));
    const QString elided = QFontMetricsF(font).elidedText(title, Qt::ElideRight, available);
    // Comparing the texts tells a real cut from a title that came back whole.
    return {elided, font, elided != title};
}

QString SidebarButton::visibleTitle() const {
    return fittedTitle(titleSpace()).text;
}

bool SidebarButton::isTitleElided() const {
    return fittedTitle(titleSpace()).elided;
}

QSize SidebarButton::sizeHint() const {
    const QFontMetricsF metrics(KitTheme::font(kTitleFont));
    // The advance is rounded up and given one spare pixel, so at this width the title fits
    // unshrunk: an advance of 100.3 gives 52 + 101 + 1 = 154, which leaves 102 for it.
    const qreal width = 2 * kPadding + kSymbolFrame + kSpacing + std::ceil(metrics.horizontalAdvance(text())) + 1;
    const qreal height = std::max<qreal>(kMinimumHeight, std::ceil(metrics.height()) + 8);
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(height));
}

QSize SidebarButton::minimumSizeHint() const {
    // Leaves 24 for the title, 76 in all; below the hinted width the title shrinks and then
    // elides.
    return QSize(static_cast<int>(2 * kPadding + kSymbolFrame + kSpacing + 24), sizeHint().height());
}

void SidebarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.55);
    const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(face, kCornerRadius, kCornerRadius);
    if (selected_) {
        painter.fillPath(shape, KitTheme::color(DS::blue(), *this));
    } else if (isDown() || underMouse()) {
        painter.fillPath(shape, KitTheme::color(DS::interactiveSurface(), *this));
    }

    const QColor content = selected_ ? QColor(Qt::white) : KitTheme::color(DS::textPri(), *this);
    const qreal centreY = face.center().y();
    // The symbol is 13 × 0.85 = 11.05 wide and centred in its 18-wide frame, so titles line up
    // whatever the symbol.
    const qreal symbolSide = kSymbolFont.size * 0.85;
    if (!systemImage_.empty()) {
        uikit::SystemSymbol::paint(
            painter,
            QRectF(kPadding + (kSymbolFrame - symbolSide) / 2, centreY - symbolSide / 2, symbolSide, symbolSide),
            systemImage_, content);
    }
    const FittedTitle title = fittedTitle(titleSpace());
    const QFontMetricsF metrics(title.font);
    painter.setFont(title.font);
    painter.setPen(content);
    // Drawing at a point places the baseline, so the ascent is added to the top of the vertically
    // centred line.
    painter.drawText(QPointF(kPadding + kSymbolFrame + kSpacing, centreY - metrics.height() / 2 + metrics.ascent()),
                     title.text);

    if (focusRing_.isShown(*this)) {
        // Undoes the dimming of a disabled row, so the ring is drawn at full strength.
        painter.setOpacity(1);
        QPainterPath ring;
        // A stroke straddles its path; moving the path in by half the pen width keeps the ring
        // inside the face.
        const qreal inset = kFocusRingWidth / 2;
        ring.addRoundedRect(face.adjusted(inset, inset, -inset, -inset), kCornerRadius, kCornerRadius);
        // On the blue of the selected row a blue ring would vanish.
        const QColor ringColour =
            selected_ ? QColor(255, 255, 255, 220) : KitTheme::color(DS::blue().opacity(0.8), *this);
        painter.strokePath(ring, QPen(ringColour, kFocusRingWidth));
    }
}

void SidebarButton::focusInEvent(QFocusEvent* event) {
    // The ring is told first; the base handler then requests the repaint that shows the change.
    focusRing_.focusChanged(*event);
    QAbstractButton::focusInEvent(event);
}

void SidebarButton::focusOutEvent(QFocusEvent* event) {
    focusRing_.focusChanged(*event);
    QAbstractButton::focusOutEvent(event);
}

}  // namespace quillmar::shell
