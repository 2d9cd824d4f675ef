/*
 * Turns a hardware profile in JSON into capability flags with opposite defaults: a control not
 * stated as true is refused, while reachability is lost only on an explicit Boolean false.
 */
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
    // A profile of {"supports_clamshell": 1} gives no clamshell support, since 1 is not a Boolean,
    // yet still counts as reachable.
    const auto reachable = profile.is_object() ? profile.find("hardware_reachable") : profile.end();
    return {.supportsSMCFanControl = flag(profile, "supports_smc_fan_control"),
            .supportsBatterySMCControl = flag(profile, "supports_battery_smc_control"),
            .supportsClamshell = flag(profile, "supports_clamshell"),
            .hardwareReachable = !profile.is_object() || reachable == profile.end() || !reachable->is_boolean() ||
                                 reachable->get<bool>()};
}

}  // namespace quillmar::service
