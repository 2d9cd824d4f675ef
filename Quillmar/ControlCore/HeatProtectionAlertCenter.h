#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/HeatProtectionAlertPayload.h"
#include "Quillmar/ControlCore/HeatProtectionAlertSurface.h"
#include "Quillmar/ControlCore/PreferencesState.h"
#include "Quillmar/L10n/Localizer.h"
#include "shared/DaemonLink/PowerPolicyState.h"

namespace quillmar::controlcore {

// Turns the daemon's heat-protection state, as each page sees it, into alerts: the active
// alert once per page and heat cycle, a warning once per page and distinct warning. Main
// thread only.
class HeatProtectionAlertCenter {
public:
    // The alerts speak the interface language and name the app's own temperature limit when
    // the daemon names none.
    HeatProtectionAlertCenter(const PreferencesState& preferences, const BatteryCareState& batteryCare,
                              const l10n::Localizer& localizer);

    HeatProtectionAlertCenter(const HeatProtectionAlertCenter&) = delete;
    HeatProtectionAlertCenter& operator=(const HeatProtectionAlertCenter&) = delete;

    // Bound to the app's central state object and localisation.
    static HeatProtectionAlertCenter& shared();

    // `power` is the daemon's power-policy state as the page read it.
    std::optional<HeatProtectionAlertPayload> alert(HeatProtectionAlertSurface surface,
                                                    const shared::PowerPolicyState& power);

    // The temperature as the active alert names it: whole degrees, halves away from zero.
    static std::string temperatureText(double celsius);

private:
    const PreferencesState& preferences_;
    const BatteryCareState& batteryCare_;
    const l10n::Localizer& localizer_;
    bool observedActive_ = false;
    std::int64_t activeCycleToken_ = 0;
    std::map<HeatProtectionAlertSurface, std::int64_t> shownActiveSurfaces_;
    std::map<HeatProtectionAlertSurface, std::string> shownWarningSurfaces_;
};

}  // namespace quillmar::controlcore
