/*
 * Decides whether a page should show a heat-protection alert now, and builds its text. Each call
 * to alert() compares the given power state with what was already handed to that surface. All
 * surfaces share one active flag and one cycle counter, so the first call that sees a change
 * starts or ends the cycle for all of them. Returning an alert also marks it as shown, so the
 * caller must present it: the next call with the same state yields nothing.
 */
#include "Quillmar/ControlCore/HeatProtectionAlertCenter.h"

#include <cmath>

#include "Quillmar/ControlCore/LogFormatting.h"
#include "Quillmar/L10n/L10n.h"

namespace quillmar::controlcore {

HeatProtectionAlertCenter::HeatProtectionAlertCenter(const PreferencesState& preferences,
                                                     const BatteryCareState& batteryCare,
                                                     const l10n::Localizer& localizer)
    : preferences_(preferences), batteryCare_(batteryCare), localizer_(localizer) {}

// llround() has no defined result outside the 64-bit range, which ends near 9.22e18, so larger
// figures take the decimal path too. 44.5 gives "45".
std::string HeatProtectionAlertCenter::temperatureText(double celsius) {
    // The daemon's JSON cannot carry a non-finite limit; the app's own setting could, and then
    // the figure is shown as it is rather than as a made-up whole number.
    if (!std::isfinite(celsius) || std::abs(celsius) >= 9.0e18) return LogFormatting::decimalDescription(celsius);
    return std::to_string(std::llround(celsius));
}

std::optional<HeatProtectionAlertPayload> HeatProtectionAlertCenter::alert(HeatProtectionAlertSurface surface,
                                                                           const shared::PowerPolicyState& power) {
    const bool active = power.heatProtectionActive.value_or(false);
    const std::string warning = power.heatProtectionWarningMessage.value_or("");
    const std::string language = preferences_.selectedLanguage.value();
    const std::string surfaceName(rawValue(surface));

    if (active) {
        if (!observedActive_) {
            observedActive_ = true;
            // A new token per inactive-to-active change gives each cycle its own alert id, such as
            // "heat-active-fan-1" and then "heat-active-fan-2".
            ++activeCycleToken_;
            shownActiveSurfaces_.clear();
        }
        auto shown = shownActiveSurfaces_.find(surface);
        if (shown != shownActiveSurfaces_.end() && shown->second == activeCycleToken_) return std::nullopt;
        shownActiveSurfaces_[surface] = activeCycleToken_;

        const double limit = power.maxBatteryTemp.value_or(batteryCare_.maxBatteryTemp.value());
        const std::string body = localizer_.tr("power.heat_protection.alert.active.body", language);
        return HeatProtectionAlertPayload{"heat-active-" + surfaceName + "-" + std::to_string(activeCycleToken_),
                                          localizer_.tr("power.heat_protection.alert.title", language),
                                          l10n::L10n::format(body, {temperatureText(limit)})};
    }

    if (observedActive_) {
        observedActive_ = false;
        shownActiveSurfaces_.clear();
    }
    if (warning.empty()) {
        // Forgetting the signature lets the same warning alert again once it has been away.
        shownWarningSurfaces_.erase(surface);
        return std::nullopt;
    }
    const auto percent = power.batteryPercent;
    // The battery percentage is part of the identity: the same warning at 80 and then at 79
    // percent gives two alerts. Just the latest signature is kept per surface.
    const std::string signature = warning + "|" + (percent ? std::to_string(*percent) : std::string("unknown"));
    auto shown = shownWarningSurfaces_.find(surface);
    if (shown != shownWarningSurfaces_.end() && shown->second == signature) return std::nullopt;
    shownWarningSurfaces_[surface] = signature;
    return HeatProtectionAlertPayload{"heat-warning-" + surfaceName + "-" + signature,
                                      localizer_.tr("power.heat_protection.alert.title", language), warning};
}

}  // namespace quillmar::controlcore
