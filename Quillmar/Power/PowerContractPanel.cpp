/*
 * Lays out two charts, two slider cards and a status strip in one panel and feeds them from the
 * page's state, the telemetry history and the sensors. A new state or new telemetry runs
 * refresh(), which hands values to all of them, while a sensor change reaches the temperature
 * chart alone. Slider edits travel the other way as signals and leave state_ untouched, so the
 * page has to bring an accepted value back through setState(). Telemetry is started when the panel
 * is shown and stopped when it is hidden or destroyed.
 */
#include "Quillmar/Power/PowerContractPanel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <chrono>

#include "Quillmar/Power/BatteryHourlyBarsWidget.h"
#include "Quillmar/Power/BatteryTemperatureWidget.h"
#include "Quillmar/Power/PowerContractPanelModel.h"
#include "Quillmar/Power/PowerProtectionStatusStrip.h"
#include "Quillmar/Power/PowerToneColor.h"
#include "Quillmar/UIKit/ContractPanel.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"

namespace quillmar::power {

using ContractPanelRules = PowerContractPanelModel;

PowerContractPanel::PowerContractPanel(Collaborators collaborators, QWidget* parent)
    : QWidget(parent), c_(collaborators) {
    chargeChart_ = new BatteryHourlyBarsWidget(c_.kit, c_.clock);
    temperatureChart_ = new BatteryTemperatureWidget(c_.kit);
    chargeCard_ = new ProtectionSliderCard(ContractPanelRules::chargeLimitCard(), c_.kit);
    temperatureCard_ = new ProtectionSliderCard(ContractPanelRules::temperatureCard(), c_.kit);
    strip_ = new PowerProtectionStatusStrip(c_.kit);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* charts = new QHBoxLayout;
    charts->setSpacing(12);
    charts->addWidget(chargeChart_, 1);
    charts->addWidget(temperatureChart_, 1);
    auto* sliders = new QHBoxLayout;
    sliders->setSpacing(12);
    sliders->addWidget(chargeCard_, 1);
    sliders->addWidget(temperatureCard_, 1);
    // The charts and cards were created without a parent. Adding their rows to the column, which
    // is already installed on content, makes content their parent and so their owner.
    column->addLayout(charts);
    column->addLayout(sliders);
    column->addWidget(strip_);
    // Title and subtitle start empty because both are translated: refreshTexts() sets the title,
    // and refresh() the subtitle, which also depends on the outage state.
    panel_ = new uikit::ContractPanel("", "", "readback", uikit::DS::green(), content, c_.kit);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel_);

    connect(chargeCard_, &ProtectionSliderCard::valueEdited, this,
            [this](double value, ProtectionSliderCard::Phase phase) { emit chargeLimitEdited(value, phase); });
    // The phase is dropped here, so listeners cannot tell a drag in progress from its end, as they
    // can for the charge limit.
    connect(temperatureCard_, &ProtectionSliderCard::valueEdited, this,
            [this](double value, ProtectionSliderCard::Phase) { emit heatMaxTempEdited(value); });
    telemetrySubscription_ = c_.telemetry.subscribe([this] {
        // Cleared before refresh(), so the temperature samples are picked again from the new
        // records at once instead of waiting for the repick interval.
        temperatureSamplesPickedAt_.reset();
        refresh();
    });
    // Of the panel, only the temperature chart's current figure comes from the sensors, which
    // change every second.
    sensorsSubscription_ = c_.sensors.subscribe([this](const auto&) { refreshTemperatureChart(); });
    languageSubscription_ = uikit::followLanguage(c_.kit, [this] { refreshTexts(); });
}

PowerContractPanel::~PowerContractPanel() {
    // A panel destroyed while visible gets no call to its own hideEvent(), since this part of the
    // object is gone by the time QWidget's destructor runs. One hidden first calls stop() a second
    // time here.
    c_.telemetry.stop();
}

void PowerContractPanel::setState(State state) {
    // The page hands its state again at every readback; the charts behind it are handed the
    // whole history, so the same state is not handed on.
    if (state == state_) return;
    state_ = std::move(state);
    refresh();
}

void PowerContractPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    c_.telemetry.start();
}

void PowerContractPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    c_.telemetry.stop();
}

void PowerContractPanel::refreshTexts() {
    panel_->setTitle(c_.kit.tr("power.panel.title"));
    chargeCard_->refreshTexts();
    temperatureCard_->refreshTexts();
    // Needed after the cards' own texts because the subtitle and the strip's power source are
    // translated inside refresh().
    refresh();
}

void PowerContractPanel::refresh() {
    panel_->setSubtitle(c_.kit.tr(state_.daemonOutage ? "power.panel.subtitle.outage" : "power.panel.subtitle"));
    const auto& info = c_.telemetry.powerInfo();
    const auto& records = c_.telemetry.sharedTelemetryRecords();
    // The answer's age goes along only while the hardware is silent; otherwise the chart gets
    // none, even if the state holds one.
    chargeChart_->setInputs(
        {.records = records,
         .currentPercent = info.batteryPercent,
         .targetLimit = state_.normalizedChargeLimit,
         .isCharging = info.isCharging,
         .hasPersistentLog = !records.empty(),
         .stale = state_.hardwareSilent,
         .answerAgeSeconds = state_.hardwareSilent ? state_.hardwareAnswerAgeSeconds : std::nullopt});
    refreshTemperatureChart();
    // The card shows the limit as set, while its colour follows the normalized limit, the same
    // figure the charge chart gets as its target.
    chargeCard_->setValue(state_.chargeLimit,
                          PowerToneColor::color(ContractPanelRules::chargeLimitTone(state_.normalizedChargeLimit)));
    temperatureCard_->setValue(state_.heatMaxTemp,
                               PowerToneColor::color(ContractPanelRules::temperatureTone(state_.heatMaxTemp)));
    // While the daemon is away its word on the adapter is old; the local reading is newer.
    const auto externalPower = state_.daemonOutage ? std::nullopt : state_.externalPower;
    // The strip counts its states as unknown when either the daemon is away or the hardware is
    // silent; the charts go stale only for the latter.
    strip_->setInputs({.powerSource = c_.kit.tr(ContractPanelRules::powerSourceKey(info, externalPower)),
                       .chargeLimitOn = state_.chargeLimitOn,
                       .notInForce = state_.notInForce,
                       .notReleased = state_.notReleased,
                       .unknown = state_.daemonOutage || state_.hardwareSilent,
                       .chargeProtectorOn = state_.chargeProtectorOn,
                       .safetyDrainState = state_.safetyDrainState,
                       .safetyDrainCountdown = state_.safetyDrainCountdown,
                       .safetyDrainTargetLabel = state_.safetyDrainTargetLabel,
                       .heatProtectionOn = state_.heatProtectionOn,
                       .alertOn = state_.alertOn,
                       .showsAlertStatus = state_.showsAlertStatus});
}

// Runs at every sensor change, so the pick from the whole history is kept in temperatureSamples_
// and reused, while the current figure, target and staleness are handed over fresh each time.
void PowerContractPanel::refreshTemperatureChart() {
    const auto now = c_.clock.now();
    // One and a half slots: if a slot were 60 seconds, samples would be picked again after 90.
    // With the clock set back by 120, the first difference below is -120 and fails, but the
    // reversed one is 120 and triggers the pick.
    const auto repick = std::chrono::duration<double>(ContractPanelRules::temperatureSlotSeconds * 1.5);
    // A clock set back counts as moved on as much as one set forward.
    if (!temperatureSamplesPickedAt_ || now - *temperatureSamplesPickedAt_ >= repick ||
        *temperatureSamplesPickedAt_ - now >= repick) {
        temperatureSamples_ = ContractPanelRules::displayTemperatureSamples(c_.telemetry.telemetryRecords(), now);
        // Stored from the same reading of the clock as the pick, so the next interval is measured
        // from the moment the samples were chosen for.
        temperatureSamplesPickedAt_ = now;
    }
    temperatureChart_->setInputs(
        {.samples = temperatureSamples_,
         .currentTemp = ContractPanelRules::currentTemperature(c_.telemetry.powerInfo(), c_.sensors.value()),
         .targetTemp = state_.heatMaxTemp,
         .stale = state_.hardwareSilent,
         .answerAgeSeconds = state_.hardwareSilent ? state_.hardwareAnswerAgeSeconds : std::nullopt});
}

}  // namespace quillmar::power
