/*
 * Paints a small card of fixed size with a vertical gauge in it. setGauge stores the colour and
 * value and asks for a repaint; paintEvent then works out every shape from those two members,
 * taking the heights from PressureStatusRailGeometry. No shape is kept between paints, so a change
 * to the stored state shows only after update.
 */
#include "Quillmar/Dashboard/PressureStatusRail.h"

#include <QPainter>
#include <QPainterPath>

#include "Quillmar/Dashboard/PressureStatusRailGeometry.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::dashboard {
namespace {

using Geometry = PressureStatusRailGeometry;

constexpr double kPadVertical = 6;
constexpr double kPadHorizontal = 7;

void fillRounded(QPainter& painter, const QRectF& rect, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(rect, Geometry::kCornerRadius, Geometry::kCornerRadius);
    painter.fillPath(path, color);
}

}  // namespace

PressureStatusRail::PressureStatusRail(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
}

QSize PressureStatusRail::sizeHint() const {
    // The frame plus its padding: 10 + 2 * 7 = 24 wide and 42 + 2 * 6 = 54 high.
    return QSize(static_cast<int>(Geometry::kFrameWidth + 2 * kPadHorizontal),
                 static_cast<int>(Geometry::kTrackHeight + 2 * kPadVertical));
}

void PressureStatusRail::setGauge(const uikit::DynamicColor& color, const std::string& title, double value) {
    const QString name = QString::fromStdString(title);
    // Skips the repaint when nothing changed. A value that is not a number never equals the stored
    // one, so it repaints on each call.
    if (color == color_ && value == value_ && name == accessibleName()) return;
    color_ = color;
    value_ = value;
    if (name != accessibleName()) setAccessibleName(name);
    // Each new value is drawn at once, without a transition.
    update();
}

void PressureStatusRail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto tone = [&](double opacity) { return uikit::KitTheme::color(color_.opacity(opacity), *this); };
    uikit::CardSurface::paint(
        painter, QRectF(rect()),
        {.fill = color_.opacity(0.07), .border = color_.opacity(0.42), .cornerRadius = 10, .lineWidth = 1.1}, *this);

    // The gauge's frame, its parts standing on its bottom edge, centred across.
    const QRectF frame(kPadHorizontal, kPadVertical, Geometry::kFrameWidth, Geometry::kTrackHeight);
    // The frame runs from 7 to 17 across, so its centre is 12 and the track starts at 10.
    const double trackLeft = frame.center().x() - Geometry::kTrackWidth / 2;
    const auto standing = [&](double height) {
        return QRectF(trackLeft, frame.bottom() - height, Geometry::kTrackWidth, height);
    };
    // The order matters, as each bar is painted over the one before: pale track, full-strength
    // fill, then the translucent white highlight on the same foot.
    fillRounded(painter, standing(Geometry::kTrackHeight), tone(0.18));
    fillRounded(painter, standing(Geometry::fillHeight(value_)), tone(1));
    fillRounded(painter, standing(Geometry::highlightHeight(value_)), QColor(255, 255, 255, 92));
    if (Geometry::showsCapMark(value_)) {
        // The cap spans 3 to 5 from the widget's top, in the padding just above the track, which
        // starts at 6.
        const QRectF cap(frame.center().x() - Geometry::kCapWidth / 2, frame.top() - Geometry::kCapLift,
                         Geometry::kCapWidth, Geometry::kCapHeight);
        fillRounded(painter, cap, tone(0.75));
    }
}

}  // namespace quillmar::dashboard
