#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/ControlCore/SensorReading.h"
#include "Quillmar/Power/BatteryTelemetryRefresher.h"
#include "Quillmar/Power/BatteryTemperatureSample.h"
#include "Quillmar/Power/ProtectionSliderCard.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "platform/core/Clock.h"

namespace quillmar::uikit {
class ContractPanel;
}

namespace quillmar::power {

class BatteryHourlyBarsWidget;
class BatteryTemperatureWidget;
class PowerProtectionStatusStrip;

// The battery panel at the top of the power page: the charge and temperature charts from the
// battery history, the charge limit and heat temperature sliders, and the protection strip.
// It owns no policy: the sliders report to the page, which decides what is sent. While it is
// shown the history is refreshed every ten seconds.
class PowerContractPanel : public QWidget {
    Q_OBJECT

public:
    // What the page shows in the panel.
    struct State {
        double chargeLimit = 80;
        std::int64_t normalizedChargeLimit = 80;
        double heatMaxTemp = 35;
        bool chargeLimitOn = false;
        bool notInForce = false;                                 // the hardware did not take the battery policy
        bool notReleased = false;                                // nor the release of every charge feature
        bool daemonOutage = false;                               // nothing here is confirmed by the daemon now
        bool hardwareSilent = false;                             // nor the protections by the hardware
        std::optional<std::int64_t> hardwareAnswerAgeSeconds{};  // since the hardware last answered
        std::optional<bool> externalPower{};                     // the daemon's newest word on the adapter
        bool chargeProtectorOn = false;
        bool heatProtectionOn = false;
        std::optional<bool> alertOn{};  // empty until the daemon's settings are in
        bool showsAlertStatus = true;
        std::string safetyDrainState = "off";
        std::optional<std::int64_t> safetyDrainCountdown{};
        std::string safetyDrainTargetLabel{};

        friend bool operator==(const State&, const State&) = default;
    };

    struct Collaborators {
        const uikit::KitEnvironment& kit;
        const platform::Clock& clock;
        BatteryTelemetryRefresher& telemetry;
        const base::Published<std::vector<controlcore::SensorReading>>& sensors;
    };

    explicit PowerContractPanel(Collaborators collaborators, QWidget* parent = nullptr);
    ~PowerContractPanel() override;

    void setState(State state);
    const State& state() const { return state_; }

    BatteryHourlyBarsWidget* chargeChart() const { return chargeChart_; }
    BatteryTemperatureWidget* temperatureChart() const { return temperatureChart_; }
    ProtectionSliderCard* chargeLimitCard() const { return chargeCard_; }
    ProtectionSliderCard* temperatureCard() const { return temperatureCard_; }
    PowerProtectionStatusStrip* strip() const { return strip_; }
    uikit::ContractPanel* panel() const { return panel_; }

signals:
    void chargeLimitEdited(double value, ProtectionSliderCard::Phase phase);
    void heatMaxTempEdited(double value);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void refreshTemperatureChart();
    void refreshTexts();

    Collaborators c_;
    State state_;
    // The temperature line's samples and when they were picked. The sensors move the figure
    // every second, but the line is picked again only with a new reading of the history (every
    // ten seconds while shown) or, without one, once the clock has moved on by more than a
    // slot and a half: a long history is not gone through at every sensor pass, and the line
    // changes at the history's own pace rather than again between its readings.
    std::vector<BatteryTemperatureSample> temperatureSamples_;
    std::optional<platform::Clock::WallTime> temperatureSamplesPickedAt_;
    BatteryHourlyBarsWidget* chargeChart_;
    BatteryTemperatureWidget* temperatureChart_;
    ProtectionSliderCard* chargeCard_;
    ProtectionSliderCard* temperatureCard_;
    PowerProtectionStatusStrip* strip_;
    uikit::ContractPanel* panel_;
    base::Subscription telemetrySubscription_;
    base::Subscription sensorsSubscription_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::power
