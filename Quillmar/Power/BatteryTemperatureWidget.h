#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Power/BatteryTemperatureSample.h"
#include "Quillmar/Power/PowerTone.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::power {

class BatteryTelemetryCard;

// The battery temperature card: the temperature now, and the last hour's samples on a fixed
// 20–50 °C scale with a dashed line and a badge at the heat-protection target.
class BatteryTemperatureWidget : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        std::vector<BatteryTemperatureSample> samples{};  // oldest first
        std::optional<double> currentTemp{};              // none while the sensor has not reported
        double targetTemp = 35;
        // The hardware has stopped answering: the temperature shown is its last reading, not
        // the battery's now. The age of that answer, when the daemon dated it.
        bool stale = false;
        std::optional<std::int64_t> answerAgeSeconds{};
    };

    explicit BatteryTemperatureWidget(const uikit::KitEnvironment& kit, QWidget* parent = nullptr);
    ~BatteryTemperatureWidget() override;

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return inputs_; }

    BatteryTelemetryCard* card() const { return card_; }
    QWidget* plot() const { return plot_; }
    // The badge and the empty text, as drawn.
    QString badgeText() const;
    QString emptyText() const;
    // The value's and the line's colour.
    PowerTone valueTone() const;

private:
    void refresh();

    const uikit::KitEnvironment& kit_;
    Inputs inputs_;
    QWidget* plot_;
    uikit::KitLabel* minutesAgo_;
    uikit::KitLabel* now_;
    BatteryTelemetryCard* card_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::power
