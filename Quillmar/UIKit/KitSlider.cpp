#include "Quillmar/UIKit/KitSlider.h"

#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FocusedWheel.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {
namespace {

// Fine enough to pass for continuous on any track a screen can show.
constexpr int kSteps = 1000;
constexpr qreal kTickWidth = 1;
constexpr qreal kTickHeight = 7;
constexpr qreal kTickDrop = 5;

}  // namespace

KitSlider::KitSlider(double minimum, double maximum, bool showsCentreTick, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), minimum_(minimum), maximum_(maximum), showsCentreTick_(showsCentreTick) {
    setRange(0, kSteps);
    setSingleStep(kSteps / 100);
    setPageStep(kSteps / 10);
    setFocusPolicy(Qt::StrongFocus);
    takeWheelOnlyWhenFocused(*this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (showsCentreTick_) setMinimumHeight(sizeHint().height() + static_cast<int>(kTickDrop));

    connect(this, &QSlider::sliderPressed, this, [this] { emit editingChanged(true); });
    connect(this, &QSlider::sliderReleased, this, [this] { emit editingChanged(false); });
    connect(this, &QSlider::actionTriggered, this, [this](int) {
        // A drag reports through sliderMoved. A keyboard, wheel or page step is a whole edit of
        // its own (the wheel's step is announced as a move). The position has already moved
        // when the action is announced; the value follows after.
        if (isSliderDown()) return;
        emit editingChanged(true);
        emit valueEdited(fromSteps(sliderPosition()));
        emit editingChanged(false);
    });
    connect(this, &QSlider::sliderMoved, this, [this](int steps) { emit valueEdited(fromSteps(steps)); });
}

int KitSlider::toSteps(double value) const {
    // A value that is no number (or an empty range) puts the knob at the start rather than
    // converting NaN to an integer.
    if (!std::isfinite(value) || maximum_ <= minimum_) return 0;
    const double fraction = std::clamp((value - minimum_) / (maximum_ - minimum_), 0.0, 1.0);
    return static_cast<int>(std::lround(fraction * kSteps));
}

double KitSlider::fromSteps(int steps) const {
    return minimum_ + (maximum_ - minimum_) * static_cast<double>(steps) / kSteps;
}

void KitSlider::setDoubleValue(double value) {
    const QSignalBlocker blocker(this);
    setValue(toSteps(value));
}

double KitSlider::doubleValue() const {
    return fromSteps(value());
}

void KitSlider::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    if (!showsCentreTick_) return;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    QPainter painter(this);
    if (!isEnabled()) painter.setOpacity(0.5);
    const qreal x = groove.center().x() + 0.5 - kTickWidth / 2;
    const qreal bottom = std::min<qreal>(groove.bottom() + kTickDrop, height());
    painter.fillRect(QRectF(x, bottom - kTickHeight, kTickWidth, kTickHeight), KitTheme::color(DS::textSec(), *this));
}

}  // namespace quillmar::uikit
