#include "Quillmar/ControlCore/BatteryCareState.h"

#include <algorithm>
#include <iterator>

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {
namespace {

constexpr std::int64_t kSafetyDrainTargets[] = {50, 60, 70, 80};
constexpr std::int64_t kChargeProtectorDrop = BatteryConfiguration::kChargeProtectorDrop;

}  // namespace

BatteryCareState::BatteryCareState(platform::DefaultsStore& defaults)
    : batteryHelperIncidentNotificationGate_(std::make_shared<BatteryHelperIncidentNotificationGate>(defaults)),
      binding_(defaults) {
    binding_.bind(batteryLimitEnabled, "batteryLimitEnabled");
    binding_.bind(chargeLimit, "chargeLimit");
    binding_.bind(chargeProtectorEnabled, "chargeProtectorEnabled");
    binding_.bind<std::int64_t>(chargeProtectorDropPercent, [this](const std::int64_t& percent) {
        if (percent != kChargeProtectorDrop) chargeProtectorDropPercent.set(kChargeProtectorDrop);
    });
    binding_.bind(safetyDrainEnabled, "safetyDrainEnabled");
    binding_.bind<std::optional<std::int64_t>>(safetyDrainTargetPercent,
                                               [&defaults](const std::optional<std::int64_t>& percent) {
                                                   if (percent)
                                                       defaults.setInteger("safetyDrainTargetPercent", *percent);
                                                   else
                                                       defaults.remove("safetyDrainTargetPercent");
                                               });
    binding_.bind(heatProtectionEnabled, "heatProtectionEnabled");
    binding_.bind(maxBatteryTemp, "maxBatteryTemp");

    binding_.restore(batteryLimitEnabled, "batteryLimitEnabled");
    // Taken as stored: only the daemon sync clamps the limit.
    binding_.restore(chargeLimit, "chargeLimit");
    binding_.restoreMigrated(chargeProtectorEnabled, "chargeProtectorEnabled", "sailingModeEnabled");
    defaults.remove("chargeProtectorDropPercent");
    defaults.remove("sailingDropPercent");
    chargeProtectorDropPercent.set(kChargeProtectorDrop);
    binding_.restoreMigrated(safetyDrainEnabled, "safetyDrainEnabled", "forceDischargeEnabled");
    restoreSafetyDrainTarget();
    binding_.restore(heatProtectionEnabled, "heatProtectionEnabled");
    binding_.restore(maxBatteryTemp, "maxBatteryTemp");
}

// Only one of the offered targets survives; anything else removes the key.
void BatteryCareState::restoreSafetyDrainTarget() {
    std::optional<std::int64_t> target;
    if (auto stored = binding_.defaults().value("safetyDrainTargetPercent"); stored && !stored->is_boolean())
        if (auto percent = shared::ReplyFields::integerValue(*stored);
            percent && std::find(std::begin(kSafetyDrainTargets), std::end(kSafetyDrainTargets), *percent) !=
                           std::end(kSafetyDrainTargets))
            target = percent;
    safetyDrainTargetPercent.set(target);
}

BatteryConfiguration BatteryCareState::configuration() const {
    return {.enabled = batteryLimitEnabled,
            .limit = chargeLimit,
            .chargeProtector = chargeProtectorEnabled,
            .heat = heatProtectionEnabled,
            .maxTemp = maxBatteryTemp,
            .safetyDrain = safetyDrainEnabled,
            .safetyDrainTarget = safetyDrainTargetPercent};
}

void BatteryCareState::syncFromDaemonSettings(const nlohmann::json& battery) {
    if (auto enabled = shared::ReplyFields::boolean(battery, "limit_enabled")) batteryLimitEnabled.set(*enabled);
    if (auto limit = shared::ReplyFields::integer(battery, "target_limit"))
        chargeLimit.set(std::clamp<std::int64_t>(*limit, 50, 100));
    if (auto protector = shared::ReplyFields::boolean(battery, "charge_protector_enabled"))
        chargeProtectorEnabled.set(*protector);
    chargeProtectorDropPercent.set(kChargeProtectorDrop);
    if (auto drain = shared::ReplyFields::boolean(battery, "safety_drain_enabled")) safetyDrainEnabled.set(*drain);
    safetyDrainTargetPercent.set(shared::ReplyFields::integer(battery, "safety_drain_target_percent"));
    if (auto heat = shared::ReplyFields::boolean(battery, "heat_protection_enabled")) heatProtectionEnabled.set(*heat);
    if (auto maximum = shared::ReplyFields::number(battery, "max_battery_temp")) maxBatteryTemp.set(*maximum);
}

void BatteryCareState::noteChargeApply(const shared::PowerPolicyState& policy) {
    const auto verdict = SettingVerdict::ofChargeApply(policy);
    if (verdict && *verdict != chargeVerdict.value()) chargeVerdict.set(*verdict);
}

bool BatteryCareState::hasLegacyUserDefaults() const {
    for (const char* key : {"batteryLimitEnabled", "chargeLimit", "chargeProtectorEnabled", "safetyDrainEnabled",
                            "safetyDrainTargetPercent", "heatProtectionEnabled", "maxBatteryTemp"})
        if (binding_.defaults().contains(key)) return true;
    return false;
}

}  // namespace quillmar::controlcore
