#include "daemon/service/BackendHardwareCapabilities.h"

namespace quillmar::service {
namespace {

bool flag(const nlohmann::json& profile, const char* key) {
    if (!profile.is_object()) return false;
    const auto entry = profile.find(key);
    return entry != profile.end() && entry->is_boolean() && entry->get<bool>();
}

}  // namespace

BackendHardwareCapabilities BackendHardwareCapabilities::fromProfile(const nlohmann::json& profile) {
    return {.supportsSMCFanControl = flag(profile, "supports_smc_fan_control"),
            .supportsBatterySMCControl = flag(profile, "supports_battery_smc_control"),
            .supportsClamshell = flag(profile, "supports_clamshell")};
}

}  // namespace quillmar::service
