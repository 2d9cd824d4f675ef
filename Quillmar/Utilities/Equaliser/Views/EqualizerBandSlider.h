#pragma once

#include <QSlider>
#include <functional>
#include <string>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::utilities::views {

// The equaliser's vertical gain slider, from `minimum` (−24 dB marks the output gain, −12 a
// band) to +12 dB. It keeps no value of its own: the card hands it the controller's value at each
// redraw, and every value the user sets, snapped to half decibels, leaves through the callback.
// Between the snaps it moves freely, and it reports while the knob moves.
class EqualizerBandSlider final : public QSlider {
    Q_OBJECT

public:
    using OnChange = std::function<void(float)>;

    static constexpr double maximum = 12.0;
    static constexpr double outputMinimum = -24.0;

    EqualizerBandSlider(float value, std::string label, double minimum, OnChange onChange,
                        const uikit::KitEnvironment& environment, QWidget* parent = nullptr);

    // The redraw: the latest callback, range, label and help, and the value, written only when
    // it differs from what the knob shows, so that a redraw caused by a drag leaves the knob
    // under the pointer.
    void update(float value, std::string label, double minimum, OnChange onChange);

    float floatValue() const;
    int tickCount() const;
    // Half decibels, a tie going away from zero.
    static float snapped(float value);
    // What the slider shows for `value`: within its range, and its minimum for no number.
    static float shown(float value, double minimum);

    QSize sizeHint() const override { return {28, 122}; }
    QSize minimumSizeHint() const override { return {28, 80}; }

private:
    void setFloatValue(float value);
    void applyRange(double minimum);
    void describe();
    void changed();

    const uikit::KitEnvironment& environment_;
    std::string label_;
    double minimum_;
    OnChange onChange_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::utilities::views
