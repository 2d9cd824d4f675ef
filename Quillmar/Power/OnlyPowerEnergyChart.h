#pragma once

#include <QWidget>
#include <functional>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Power/OnlyPowerEnergySnapshot.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "platform/core/Clock.h"

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::power {

// The study sheet's energy chart: today's system power against the time of day, the day's
// average as a dashed line, the power source band underneath, and the current, average and
// peak power with the day's coverage above. The axis runs from local midnight to now.
class OnlyPowerEnergyChart : public QWidget {
    Q_OBJECT

public:
    using StartOfDay = std::function<platform::Clock::WallTime(platform::Clock::WallTime)>;

    OnlyPowerEnergyChart(const uikit::KitEnvironment& kit, const platform::Clock& clock, StartOfDay startOfDay,
                         QWidget* parent = nullptr);
    ~OnlyPowerEnergyChart() override;

    void setSnapshot(const OnlyPowerEnergySnapshot& snapshot);
    const OnlyPowerEnergySnapshot& snapshot() const { return snapshot_; }

    QWidget* plotRow() const { return plotRow_; }
    uikit::KitLabel* currentLabel() const { return current_; }
    uikit::KitLabel* averageLabel() const { return average_; }
    uikit::KitLabel* peakLabel() const { return peak_; }
    uikit::KitLabel* captionLabel() const { return caption_; }
    // The text the plot shows while fewer than two samples have a power.
    QString collectingText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    const uikit::KitEnvironment& kit_;
    const platform::Clock& clock_;
    StartOfDay startOfDay_;
    OnlyPowerEnergySnapshot snapshot_;
    uikit::KitLabel* title_;
    uikit::KitLabel* caption_;
    uikit::KitLabel* averageCaption_;
    uikit::KitLabel* average_;
    uikit::KitLabel* peakCaption_;
    uikit::KitLabel* peak_;
    uikit::KitLabel* currentCaption_;
    uikit::KitLabel* current_;
    QWidget* plotRow_;
    uikit::KitLabel* dayStart_;
    uikit::KitLabel* now_;
    uikit::KitLabel* legendAdapter_;
    uikit::KitLabel* legendBattery_;
    uikit::KitLabel* legendAverage_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::power
