/*
 * Maps gains in decibels to the whole-number positions of a QSlider and back. A user's move goes
 * through changed(), which snaps the position to half a decibel, puts the knob there and reports
 * the value. Values from the card come in through update() with signals blocked, so they aren't
 * reported back.
 */
#include "Quillmar/Utilities/Equaliser/Views/EqualizerBandSlider.h"

#include "Quillmar/UIKit/FocusedWheel.h"

#include <QSignalBlocker>
#include <cmath>

namespace quillmar::utilities::views {
namespace {

// Hundredths of a decibel: fine enough to pass for continuous on a track this short.
constexpr double kStepsPerDB = 100;
// Ticks stand 1200 steps apart, so a band from −12 to 12 gets 2400 / 1200 + 1 = 3 of them and the
// output slider 4.
constexpr int kTickSpacing = static_cast<int>(12 * kStepsPerDB);
constexpr std::string_view kOutputHelpKey = "utility.ui.318d60472d";
constexpr std::string_view kBandHelpKey = "utility.ui.230aebf1b9";

int steps(double value) {
    return static_cast<int>(std::lround(value * kStepsPerDB));
}

}  // namespace

EqualizerBandSlider::EqualizerBandSlider(float value, std::string label, double minimum, OnChange onChange,
                                         const uikit::KitEnvironment& environment, QWidget* parent)
    : QSlider(Qt::Vertical, parent),
      environment_(environment),
      label_(std::move(label)),
      minimum_(minimum),
      onChange_(std::move(onChange)) {
    setFocusPolicy(Qt::StrongFocus);
    uikit::takeWheelOnlyWhenFocused(*this);
    setTickPosition(QSlider::TicksBothSides);
    setTickInterval(kTickSpacing);
    setSingleStep(steps(0.5));
    setPageStep(steps(3));
    applyRange(minimum_);
    setFloatValue(shown(value, minimum_));
    describe();
    // Drags report while the knob moves; keys, the wheel and page clicks once per step.
    connect(this, &QSlider::sliderMoved, this, [this](int) { changed(); });
    connect(this, &QSlider::actionTriggered, this, [this](int) {
        // A drag reports through sliderMoved; the wheel's step is announced as a move.
        if (isSliderDown()) return;
        // The position has moved when the action is announced; the value follows after it.
        const QSignalBlocker blocker(this);
        setValue(sliderPosition());
        changed();
    });
    languageSubscription_ = environment_.selectedLanguage.subscribe([this](const std::string&) { describe(); });
}

// The range is set before the value, because setValue() clamps to the range in force.
void EqualizerBandSlider::update(float value, std::string label, double minimum, OnChange onChange) {
    onChange_ = std::move(onChange);
    if (minimum != minimum_) {
        minimum_ = minimum;
        applyRange(minimum_);
    }
    label_ = std::move(label);
    describe();
    const float wanted = shown(value, minimum_);
    if (wanted != floatValue()) setFloatValue(wanted);
}

float EqualizerBandSlider::floatValue() const {
    return static_cast<float>(value() / kStepsPerDB);
}

int EqualizerBandSlider::tickCount() const {
    return (QSlider::maximum() - QSlider::minimum()) / tickInterval() + 1;
}

float EqualizerBandSlider::snapped(float value) {
    return static_cast<float>(std::round(static_cast<double>(value) * 2) / 2);
}

float EqualizerBandSlider::shown(float value, double minimum) {
    const auto lowest = static_cast<float>(minimum);
    // Comparisons with NaN are false, so without its own test it would pass through to lround().
    if (std::isnan(value) || value < lowest) return lowest;
    return value > static_cast<float>(maximum) ? static_cast<float>(maximum) : value;
}

void EqualizerBandSlider::setFloatValue(float value) {
    // While the knob is held, setValue() emits sliderMoved for a new position; unblocked, it would
    // call changed() from within itself.
    const QSignalBlocker blocker(this);
    setValue(steps(value));
}

void EqualizerBandSlider::applyRange(double minimum) {
    const QSignalBlocker blocker(this);
    setRange(steps(minimum), steps(maximum));
}

void EqualizerBandSlider::describe() {
    setAccessibleName(QString::fromStdString(label_));
    setAccessibleDescription(
        QString::fromStdString(environment_.tr(minimum_ == outputMinimum ? kOutputHelpKey : kBandHelpKey)));
}

void EqualizerBandSlider::changed() {
    // The position is read because value() has not yet followed when sliderMoved is emitted.
    // Position 326 is 3.26 dB and snaps to 3.5.
    const float value = snapped(static_cast<float>(sliderPosition() / kStepsPerDB));
    // The knob is placed before the callback runs, so a redraw it sets off finds the value already
    // shown.
    setFloatValue(value);
    if (onChange_) onChange_(value);
}

}  // namespace quillmar::utilities::views
