/*
 * Converts alert surfaces to their text names and back. The two functions must keep the same
 * spellings, so that a name made by one is understood by the other.
 */
#include "Quillmar/ControlCore/HeatProtectionAlertSurface.h"

namespace quillmar::controlcore {

std::string_view rawValue(HeatProtectionAlertSurface surface) {
    switch (surface) {
        case HeatProtectionAlertSurface::dashboard:
            return "dashboard";
        case HeatProtectionAlertSurface::fan:
            return "fan";
        case HeatProtectionAlertSurface::power:
            return "power";
    }
    // Reached just for a value outside the enumerators, such as one made by a cast.
    return "dashboard";
}

std::optional<HeatProtectionAlertSurface> heatProtectionAlertSurfaceFromRawValue(std::string_view raw) {
    if (raw == "dashboard") return HeatProtectionAlertSurface::dashboard;
    if (raw == "fan") return HeatProtectionAlertSurface::fan;
    if (raw == "power") return HeatProtectionAlertSurface::power;
    return std::nullopt;
}

}  // namespace quillmar::controlcore
