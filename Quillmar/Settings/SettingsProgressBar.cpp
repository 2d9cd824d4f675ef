/*
 * Paints a rounded track and, over its left part, a fill in the tint. The setters store a value
 * and schedule a repaint; paintEvent works out the geometry afresh from the widget's current size.
 */
#include "Quillmar/Settings/SettingsProgressBar.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::settings {

namespace {
constexpr int kHeight = 6;
}

SettingsProgressBar::SettingsProgressBar(QWidget* parent) : QWidget(parent), tint_(uikit::DS::blue()) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsProgressBar::setFraction(std::optional<double> fraction) {
    // Out-of-range input is pulled to the nearest end, so 1.3 becomes 1.0 and the fill never
    // outgrows the track.
    if (fraction) fraction = std::clamp(*fraction, 0.0, 1.0);
    fraction_ = fraction;
    update();
}

void SettingsProgressBar::setTint(const uikit::DynamicColor& tint) {
    tint_ = tint;
    update();
}

QSize SettingsProgressBar::sizeHint() const {
    return QSize(120, kHeight);
}

void SettingsProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A widget taller than the bar gets it centred: at height 10 the track starts at 2.
    const QRectF track(0, (height() - kHeight) / 2.0, width(), kHeight);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, kHeight / 2.0, kHeight / 2.0);
    painter.fillPath(trackPath, uikit::KitTheme::color(uikit::DS::interactiveSurface(), *this));
    if (!fraction_ || *fraction_ <= 0) return;
    QPainterPath filled;
    // At width 200 a fraction of 0.25 fills the left 50.
    filled.addRoundedRect(QRectF(track.left(), track.top(), track.width() * *fraction_, kHeight), kHeight / 2.0,
                          kHeight / 2.0);
    painter.fillPath(filled, uikit::KitTheme::color(tint_, *this));
}

}  // namespace quillmar::settings
