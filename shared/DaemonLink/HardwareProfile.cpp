/*
 * Decodes the daemon's hardware profile in two stages. The reply is first copied member by member
 * into optionals, by a strict or a lenient reading; the strict result is then reduced to plain
 * values in which a missing capability counts as not offered. A reply that is refused or has
 * another schema yields the shared placeholder instead of a partly filled profile.
 */
#include "shared/DaemonLink/HardwareProfile.h"

#include <algorithm>

#include "shared/DaemonLink/ReplyFields.h"
#include "shared/DaemonLink/ReplyMembers.h"
#include "shared/Text/TextSearch.h"

namespace quillmar::shared {

const HardwareProfile& HardwareProfile::placeholder() {
    // Built once on first use and never changed, so the returned reference stays valid for callers
    // that keep it.
    static const HardwareProfile profile;
    return profile;
}

namespace {

// Both readings share this one member list, so a member added here is read by each; the reader
// type alone decides which JSON forms are accepted.
template <class Fields>
HardwareProfileReply decodeHardwareProfile(const nlohmann::json& object) {
    const Fields f{object};
    HardwareProfileReply reply;
    reply.schemaVersion = f.text("schema_version");
    reply.modelIdentifier = f.text("model_identifier");
    reply.architecture = f.text("architecture");
    reply.fanCount = f.integer("fan_count");
    reply.hasBattery = f.boolean("has_battery");
    reply.mSeriesControlsSupported = f.boolean("m_series_controls_supported");
    reply.supportsClamshell = f.boolean("supports_clamshell");
    reply.supportsSMCFanControl = f.boolean("supports_smc_fan_control");
    reply.supportsSafeFanControl = f.boolean("supports_safe_fan_control");
    reply.supportsBatterySMCControl = f.boolean("supports_battery_smc_control");
    reply.desktopClass = f.boolean("desktop_class");
    reply.hardwareReachable = f.boolean("hardware_reachable");
    reply.hardwareAnsweredAt = f.number("hardware_answered_at");
    return reply;
}

}  // namespace

std::optional<HardwareProfileReply> HardwareProfileReply::fromReply(const std::optional<nlohmann::json>& reply,
                                                                    ReplyReading reading) {
    if (!ReplyFields::isOk(reply)) return std::nullopt;
    return fromObject(*reply, reading);
}

// Does not look at the reply's status; a caller that needs an accepted reply goes through
// fromReply.
HardwareProfileReply HardwareProfileReply::fromObject(const nlohmann::json& object, ReplyReading reading) {
    return reading == ReplyReading::strict ? decodeHardwareProfile<StrictMembers>(object)
                                           : decodeHardwareProfile<LenientMembers>(object);
}

HardwareProfile HardwareProfile::daemonProfile(const std::optional<nlohmann::json>& reply, bool kernelChargeThreshold) {
    const auto r = HardwareProfileReply::fromReply(reply);
    // An absent schema version compares unequal too, so it also leads to the placeholder.
    if (!r || r->schemaVersion != "quillmar_hardware_profile.v2") return placeholder();

    HardwareProfile profile;
    profile.modelIdentifier = r->modelIdentifier.value_or("unknown");
    profile.architecture = r->architecture.value_or("unknown");
    // A count of -1 becomes 0, which keeps the field's promise of never being negative.
    profile.fanCount = std::max<std::int64_t>(r->fanCount.value_or(0), 0);
    profile.hasBattery = r->hasBattery.value_or(false);
    const bool mSeries = r->mSeriesControlsSupported.value_or(false);
    // Lets a model such as "MacBookPro18,1" pass the portable test below even when the reply does
    // not report a battery.
    const bool macBook = TextSearch::containsIgnoringCase(profile.modelIdentifier, "MacBook");
    // The daemon's own flag is not enough: the machine must also be portable, have the M-series
    // controls and report exactly "arm64". An absent architecture has become "unknown" by now and
    // fails.
    profile.supportsClamshell = (profile.hasBattery || macBook) && mSeries && profile.architecture == "arm64" &&
                                r->supportsClamshell.value_or(false);
    profile.supportsSMCFanControl = r->supportsSMCFanControl.value_or(false);
    profile.supportsSafeFanControl = r->supportsSafeFanControl.value_or(false);
    // The kernel threshold stands in for the M-series flag only; without the daemon's battery flag
    // the result stays false.
    profile.supportsBatterySMCControl =
        (mSeries || kernelChargeThreshold) && r->supportsBatterySMCControl.value_or(false);
    profile.desktopClass = r->desktopClass.value_or(false);
    return profile;
}

}  // namespace quillmar::shared
