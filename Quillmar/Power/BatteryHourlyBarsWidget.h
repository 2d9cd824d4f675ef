#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Power/BatteryTelemetryRecord.h"
#include "Quillmar/Power/SharedTelemetryRecords.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "platform/core/Clock.h"

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::power {

class BatteryTelemetryCard;

// The battery charge card: the charge now, and a line of the last twelve hours with a dashed
// line at the charge limit, percent labels, time labels and a legend. The time window moves
// with `clock`.
class BatteryHourlyBarsWidget : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        SharedTelemetryRecords records{};              // any order
        std::optional<std::int64_t> currentPercent{};  // unknown until a reading has one
        std::int64_t targetLimit = 80;
        bool isCharging = false;
        bool hasPersistentLog = false;
        // The charge is not current: the hardware has not answered since (how long ago, where
        // known). The header then says so instead of showing the last figure as now's.
        bool stale = false;
        std::optional<std::int64_t> answerAgeSeconds{};

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    BatteryHourlyBarsWidget(const uikit::KitEnvironment& kit, const platform::Clock& clock, QWidget* parent = nullptr);
    ~BatteryHourlyBarsWidget() override;

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return inputs_; }
    // The records the line is drawn through, picked when the inputs were last taken: a paint
    // of its own (an expose, a resize) draws them again without going through the history.
    const std::vector<BatteryTelemetryRecord>& drawnRecords() const { return drawn_; }

    BatteryTelemetryCard* card() const { return card_; }
    uikit::KitLabel* legendStatusLabel() const { return legendStatus_; }
    QWidget* plot() const { return plot_; }

private:
    void refresh();

    const uikit::KitEnvironment& kit_;
    const platform::Clock& clock_;
    Inputs inputs_;
    // The minute the line was last laid out for: the window moves with the clock, a pixel or
    // so a minute, so the same inputs within one minute draw the same line.
    std::optional<std::int64_t> drawnMinute_;
    std::vector<BatteryTelemetryRecord> drawn_;
    QWidget* plot_;
    uikit::KitLabel* legendPercent_;
    uikit::KitLabel* legendLimit_;
    uikit::KitLabel* legendStatus_;
    BatteryTelemetryCard* card_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::power
