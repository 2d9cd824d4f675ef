#pragma once

#include <nlohmann/json.hpp>

namespace quillmar::testing {

// The daemon's whole hardware profile of a 14-inch Apple silicon MacBook Pro: every control it
// offers, fans and battery.
inline nlohmann::json fullHardwareProfileReply() {
    return {{"status", "ok"},
            {"schema_version", "quillmar_hardware_profile.v2"},
            {"model_identifier", "MacBookPro18,3"},
            {"architecture", "arm64"},
            {"fan_count", 2},
            {"has_battery", true},
            {"m_series_controls_supported", true},
            {"supports_clamshell", true},
            {"supports_smc_fan_control", true},
            {"supports_safe_fan_control", true},
            {"supports_battery_smc_control", true},
            {"desktop_class", false}};
}

}  // namespace quillmar::testing
