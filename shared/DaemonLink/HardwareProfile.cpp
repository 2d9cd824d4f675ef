#include "shared/DaemonLink/HardwareProfile.h"

#include <algorithm>

#include "shared/DaemonLink/ReplyFields.h"
#include "shared/Text/TextSearch.h"

namespace quillmar::shared {

const HardwareProfile& HardwareProfile::placeholder() {
    static const HardwareProfile profile;
    return profile;
}

HardwareProfile HardwareProfile::daemonProfile(const std::optional<nlohmann::json>& reply) {
    if (!ReplyFields::isOk(reply) ||
        ReplyFields::text(*reply, "schema_version") != std::optional<std::string>("quillmar_hardware_profile.v2"))
        return placeholder();
    const auto& r = *reply;
    auto flag = [&](std::string_view key) { return ReplyFields::boolean(r, key).value_or(false); };

    HardwareProfile profile;
    profile.modelIdentifier = ReplyFields::text(r, "model_identifier").value_or("unknown");
    profile.architecture = ReplyFields::text(r, "architecture").value_or("unknown");
    profile.fanCount = std::max<std::int64_t>(ReplyFields::integer(r, "fan_count").value_or(0), 0);
    profile.hasBattery = flag("has_battery");
    const bool mSeries = flag("m_series_controls_supported");
    const bool macBook = TextSearch::containsIgnoringCase(profile.modelIdentifier, "MacBook");
    profile.supportsClamshell =
        (profile.hasBattery || macBook) && mSeries && profile.architecture == "arm64" && flag("supports_clamshell");
    profile.supportsSMCFanControl = flag("supports_smc_fan_control");
    profile.supportsSafeFanControl = flag("supports_safe_fan_control");
    profile.supportsBatterySMCControl = mSeries && flag("supports_battery_smc_control");
    profile.desktopClass = flag("desktop_class");
    return profile;
}

}  // namespace quillmar::shared
