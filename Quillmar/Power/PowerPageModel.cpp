#include "Quillmar/Power/PowerPageModel.h"

#include "Quillmar/L10n/L10n.h"

namespace quillmar::power {

PowerPageModel::PowerPageModel(Collaborators collaborators)
    : drain_(collaborators.daemon, collaborators.mainQueue),
      battery_({.intent = collaborators.intent,
                .capabilities = collaborators.capabilities,
                .daemon = collaborators.daemon,
                .mainQueue = collaborators.mainQueue,
                .drain = drain_,
                .connection = collaborators.connection}),
      alerts_(collaborators.daemon, collaborators.capabilities),
      refreshTimer_(collaborators.mainQueue, kRefreshInterval, [this] { battery_.refreshPowerReadback(); }) {}

void PowerPageModel::pageShown() {
    battery_.primePowerControlsFromStoredSettings();
    battery_.syncPowerReadback();
    drain_.pollSafetyDrainState();
    drain_.start();
    alerts_.load();
    refreshTimer_.start(kRefreshInterval);
}

void PowerPageModel::pageHidden() {
    drain_.stop();
    refreshTimer_.stop();
}

bool PowerPageModel::isFeatureOn(PowerFeature feature) const {
    if (feature == PowerFeature::availabilityAlert) return alerts_.isEnabled();
    return battery_.isFeatureOn(feature);
}

void PowerPageModel::handleFeatureToggle(PowerFeature feature, bool isOn) {
    if (feature == PowerFeature::availabilityAlert) {
        alerts_.handleRowToggle(isOn);
        return;
    }
    battery_.setFeature(feature, isOn);
}

std::string PowerPageModel::statusLine(const BatteryPolicyModel& battery, const l10n::Localizer& localizer,
                                       std::string_view lang) {
    if (battery.daemonOutage()) return localizer.tr("daemon_outage.control_reason", lang);
    // A send on its way says so first; otherwise what is known while the hardware is silent.
    if (battery.hardwareSilent() && battery.applyStatus() != BatteryPolicyModel::ApplyStatus::sending)
        return localizer.tr("power.hardware.not_answering", lang);
    const auto status = battery.applyStatus();
    const auto key = BatteryPolicyModel::applyStatusKey(status);
    if (key.empty()) return {};
    // The daemon's codes for a refusal are technical: they stay in its log and the diagnostics.
    // A battery that refused in words of its own (firmware that keeps only some thresholds) is
    // named with them, so the user knows which limits it takes.
    const bool refused =
        status == BatteryPolicyModel::ApplyStatus::notInForce || status == BatteryPolicyModel::ApplyStatus::notReleased;
    const auto& reason = battery.shownRefusalReason();
    if (!refused || reason.empty()) return localizer.tr(key, lang);
    return localizer.tr(key, lang) + "\n" + l10n::L10n::format(localizer.tr("hardware.refusal.reason", lang), {reason});
}

PowerTone PowerPageModel::statusLineTone(const BatteryPolicyModel& battery) {
    using Status = BatteryPolicyModel::ApplyStatus;
    if (battery.daemonOutage()) return PowerTone::orange;
    if (battery.hardwareSilent() && battery.applyStatus() != BatteryPolicyModel::ApplyStatus::sending)
        return PowerTone::orange;
    switch (battery.applyStatus()) {
        case Status::applied:
            return PowerTone::green;
        case Status::partial:
        case Status::rejected:
        case Status::unreachable:
        case Status::notInForce:
        case Status::notReleased:
            return PowerTone::orange;
        case Status::idle:
        case Status::sending:
        case Status::notSent:
        case Status::awaitingHardware:
            return PowerTone::textSec;
    }
    return PowerTone::textSec;
}

std::optional<std::string> PowerPageModel::rowNote(const BatteryPolicyModel& battery, PowerFeature feature,
                                                   const l10n::Localizer& localizer, std::string_view lang) {
    // A limit switched off that the Mac did not let go of is still held: its row says so.
    if (feature == PowerFeature::chargeLimit && battery.releaseRefused())
        return localizer.tr("power.status_strip.not_released", lang);
    if (feature == PowerFeature::availabilityAlert || !battery.isFeatureOn(feature)) return std::nullopt;
    if (battery.hardwareRefusal().empty()) return std::nullopt;
    return localizer.tr("power.status_strip.not_in_force", lang);
}

void PowerPageModel::selectSafetyDrainTarget(std::optional<std::int64_t> target) {
    if (battery_.selectSafetyDrainTarget(target)) safetyDrainTargetPickerPresented_ = false;
}

}  // namespace quillmar::power
