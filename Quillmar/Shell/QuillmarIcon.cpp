/*
 * Paints the product mark inside a rounded clip. The image is loaded once, at construction, so
 * painting never reads the disk; when loading failed, each paint draws a filled surface with a
 * symbol instead.
 */
#include "Quillmar/Shell/QuillmarIcon.h"

#include <QPainter>
#include <QPainterPath>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::shell {
namespace {

using uikit::DS;
using uikit::KitTheme;

constexpr qreal kIconCornerRadius = 7;
constexpr qreal kSymbolSize = 16;

}  // namespace

QuillmarIcon::QuillmarIcon(QWidget* parent) : QWidget(parent), icon_(loadIcon()) {}

std::optional<QPixmap> QuillmarIcon::loadIcon() {
    const auto file = l10n::BundleResources::main().url("quillmar_icon_nobg", "png");
    if (!file) return std::nullopt;
    QPixmap pixmap;
    if (!pixmap.load(QString::fromStdString(file->string()), "PNG")) return std::nullopt;
    return pixmap;
}

void QuillmarIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kIconCornerRadius, kIconCornerRadius);
    painter.setClipPath(clip);
    if (icon_) {
        // Fits the whole image and centres it: a 100 by 50 image in a 40 by 40 widget becomes 40
        // by 20, drawn at (0, 10).
        const QSize fitted = icon_->size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawPixmap(target, *icon_);
        return;
    }
    painter.fillPath(clip, KitTheme::color(DS::interactiveSurface(), *this));
    // The symbol is 13.6 units wide at most and shrinks with a smaller widget; at 32 by 32 it
    // starts 9.2 units from each edge.
    const qreal side = std::min<qreal>(kSymbolSize * 0.85, std::min(width(), height()));
    uikit::SystemSymbol::paint(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), "wind",
                               KitTheme::color(DS::cyan(), *this));
}

}  // namespace quillmar::shell
