#pragma once

#include <optional>
#include <string>

namespace quillmar::policy {

// One battery configuration change as the app sends it; an absent member leaves its setting
// as it is.
struct BatteryConfigUpdate {
    std::optional<bool> enabled;
    std::optional<int> limit;  // percent, 1…100
    std::optional<bool> chargeProtector;
    std::optional<int> drop;  // accepted and not used: the protector's drop is always 5
    std::optional<bool> heat;
    std::optional<double> maxTemp;  // °C
    std::optional<bool> safetyDrain;
    std::optional<std::string> safetyDrainTargetMode;  // "auto", "charge_limit", "fixed" …
    std::optional<int> safetyDrainTargetPercent;
};

}  // namespace quillmar::policy
