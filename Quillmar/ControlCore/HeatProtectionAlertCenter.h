#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/HeatProtectionAlertPayload.h"
#include "Quillmar/ControlCore/HeatProtectionAlertSurface.h"

namespace quillmar::controlcore {

// Turns the daemon's heat-protection state, as each page sees it, into alerts: the active
// alert once per page and heat cycle, a warning once per page and distinct warning. Main
// thread only.
class HeatProtectionAlertCenter {
public:
    using Translate = std::function<std::string(std::string_view key, std::string_view lang)>;

    struct Settings {
        std::function<std::string()> language;   // the interface language
        std::function<double()> maxBatteryTemp;  // the app's own limit, when the daemon names none
        Translate translate;
    };

    explicit HeatProtectionAlertCenter(Settings settings);

    // Bound to the app's central state object and localisation.
    static HeatProtectionAlertCenter& shared();

    // `power` is the daemon's power-policy state as the page read it.
    std::optional<HeatProtectionAlertPayload> alert(HeatProtectionAlertSurface surface, const nlohmann::json& power);

    // The temperature as the active alert names it: whole degrees, halves away from zero.
    static std::string temperatureText(double celsius);

private:
    Settings settings_;
    bool observedActive_ = false;
    std::int64_t activeCycleToken_ = 0;
    std::map<HeatProtectionAlertSurface, std::int64_t> shownActiveSurfaces_;
    std::map<HeatProtectionAlertSurface, std::string> shownWarningSurfaces_;
};

}  // namespace quillmar::controlcore
