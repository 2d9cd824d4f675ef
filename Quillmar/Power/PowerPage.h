#pragma once

#include <QPointer>
#include <QScrollArea>
#include <map>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Power/BatteryTelemetryRefresher.h"
#include "Quillmar/Power/PowerFeature.h"
#include "Quillmar/Power/PowerPageEnvironment.h"
#include "Quillmar/Power/PowerPageModel.h"

namespace quillmar::uikit {
class FeatureRow;
class KitLabel;
}  // namespace quillmar::uikit

namespace quillmar::power {

class OnlyPowerEnergyModal;
class PageVeil;
class OnlyPowerUsageBanner;
class PowerAlertSettingsModal;
class PowerContractPanel;
class SafetyDrainTargetModal;

// The power page: the battery panel, one row per battery or alert feature with the
// power-only study banner under heat protection, and the three sheets. The page only draws
// its models and forwards what the user does; a readback never sends anything. Without
// battery control nothing on it reacts, and once the hardware profile says so it is dimmed.
class PowerPage : public QScrollArea {
    Q_OBJECT

public:
    explicit PowerPage(const PowerPageEnvironment& environment, QWidget* parent = nullptr);
    ~PowerPage() override;

    PowerPageModel& model() { return model_; }
    BatteryTelemetryRefresher& telemetry() { return telemetry_; }

    PowerContractPanel* panel() const { return panel_; }
    uikit::FeatureRow* row(PowerFeature feature) const;
    OnlyPowerUsageBanner* banner() const { return banner_; }
    uikit::KitLabel* applyStatusLabel() const { return applyStatus_; }
    QWidget* content() const { return content_; }
    // The sheets while they are open.
    SafetyDrainTargetModal* safetyDrainTargetModal() const;
    PowerAlertSettingsModal* alertSettingsModal() const;
    OnlyPowerEnergyModal* energyModal() const;
    // Drawn at this opacity: 1, or 0.48 where the Mac has no battery control.
    double contentOpacity() const;

    void showSafetyDrainTargetPicker();
    void showPowerAlertSettings();
    void showOnlyPowerUsage();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void refresh();
    void refreshPresentation();

    const PowerPageEnvironment& env_;
    PowerPageModel model_;
    BatteryTelemetryRefresher telemetry_;
    QWidget* content_;
    // Dims the page by laying the window's colour over it: an opacity effect would redraw the
    // whole page through it at every chart's or label's repaint.
    PageVeil* veil_;
    PowerContractPanel* panel_;
    uikit::KitLabel* applyStatus_;
    std::map<PowerFeature, uikit::FeatureRow*> rows_;
    OnlyPowerUsageBanner* banner_;
    QPointer<SafetyDrainTargetModal> drainSheet_;
    QPointer<PowerAlertSettingsModal> alertSheet_;
    QPointer<OnlyPowerEnergyModal> energySheet_;
    std::vector<base::Subscription> subscriptions_;
};

}  // namespace quillmar::power
