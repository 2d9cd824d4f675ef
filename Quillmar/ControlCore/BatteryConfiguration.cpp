/*
 * Flattens a battery policy into one text key, so that two policies can be compared as strings.
 */
#include "Quillmar/ControlCore/BatteryConfiguration.h"

#include <cmath>

#include "Quillmar/ControlCore/LogFormatting.h"

namespace quillmar::controlcore {

std::string BatteryConfiguration::safetyDrainTargetText() const {
    return safetyDrainTarget ? std::to_string(*safetyDrainTarget) : std::string("auto");
}

std::optional<std::string> BatteryConfiguration::signature() const {
    using LogFormatting::flag;
    // The bound stays below 2^63, about 9.22e18, so llround cannot overflow. Temperatures of 34.6
    // and 35.4 both become "35" and count as the same policy.
    if (!std::isfinite(maxTemp) || std::abs(maxTemp) >= 9.0e18) return std::nullopt;
    return std::string(flag(enabled)) + "|" + std::to_string(limit) + "|" + flag(chargeProtector) + "|" +
           std::to_string(kChargeProtectorDrop) + "|" + flag(heat) + "|" + std::to_string(std::llround(maxTemp)) + "|" +
           flag(safetyDrain) + "|" + safetyDrainTargetText();
}

}  // namespace quillmar::controlcore
