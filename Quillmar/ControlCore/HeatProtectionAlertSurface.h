#pragma once

#include <optional>
#include <string_view>

namespace quillmar::controlcore {

// The places that show heat-protection alerts.
enum class HeatProtectionAlertSurface { dashboard, fan, power };

std::string_view rawValue(HeatProtectionAlertSurface surface);
// Exactly "dashboard", "fan" or "power".
std::optional<HeatProtectionAlertSurface> heatProtectionAlertSurfaceFromRawValue(std::string_view raw);

}  // namespace quillmar::controlcore
