#include "Quillmar/ControlCore/BatteryCareState.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {
namespace {

constexpr std::int64_t kSafetyDrainTargets[] = {50, 60, 70, 80};
constexpr std::int64_t kChargeProtectorDrop = BatteryConfiguration::kChargeProtectorDrop;

// The limiter's operations by what they do to charging: hold it to a limit or hand it back.
// Others (a safety state, a yield, a tool that is missing) say neither.
constexpr std::string_view kHoldingOperations[] = {"maintain",
                                                   "maintain_verified_duplicate",
                                                   "battery_cli_maintain",
                                                   "battery_cli_verified_duplicate",
                                                   "battery_cli_maintain_force_discharge",
                                                   "battery_cli_adapter_off"};
constexpr std::string_view kReleasingOperations[] = {"disable", "disable_verified_duplicate", "battery_cli_stop",
                                                     "battery_cli_stop_verified_duplicate"};

bool listed(std::span<const std::string_view> operations, std::string_view operation) {
    return std::find(operations.begin(), operations.end(), operation) != operations.end();
}

// Whether an apply record can be the daemon's account of carrying `sent` to the hardware: it
// holds charging when the policy holds it and releases it when the policy lets go, and a
// plain limit is the limit sent.
bool recordDescribes(const nlohmann::json& record, const BatteryConfiguration& sent) {
    const std::string operation = shared::ReplyFields::text(record, "operation").value_or("");
    const bool holds = sent.enabled || sent.chargeProtector || sent.safetyDrain;
    if (listed(kHoldingOperations, operation) != listed(kReleasingOperations, operation) &&
        listed(kHoldingOperations, operation) != holds)
        return false;
    const bool plainLimit = sent.enabled && !sent.chargeProtector && !sent.safetyDrain;
    const auto target = shared::ReplyFields::integer(record, "target_limit");
    const bool draining = shared::ReplyFields::boolean(record, "safety_drain_active").value_or(false);
    if (plainLimit && listed(kHoldingOperations, operation) && target && !draining) return *target == sent.limit;
    return true;
}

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
    const auto& record = policy.lastChargeApply;
    if (record) lastChargeRecord_ = record;
    if (awaitedChargeRecord_) {
        // The daemon answers a send before it carries the policy to the hardware: until its
        // record changes, the record it shows is the one of the policy before, unless that
        // one already describes what was sent.
        const auto& awaited = *awaitedChargeRecord_;
        const bool newer = record && awaited.before && *record != *awaited.before;
        if (!newer && !(record && recordDescribes(*record, awaited.sent))) return;
        awaitedChargeRecord_.reset();
    }
    if (auto verdict = SettingVerdict::ofChargeApply(policy)) publishChargeVerdict(std::move(*verdict));
}

void BatteryCareState::noteChargeSend(const BatteryConfiguration& configuration) {
    awaitedChargeRecord_ = AwaitedChargeRecord{lastChargeRecord_, configuration};
    publishChargeVerdict({.state = SettingVerdict::State::unconfirmed, .reason = {}, .awaitingRecord = true});
}

void BatteryCareState::publishChargeVerdict(SettingVerdict verdict) {
    if (verdict != chargeVerdict.value()) chargeVerdict.set(std::move(verdict));
}

bool BatteryCareState::hasLegacyUserDefaults() const {
    for (const char* key : {"batteryLimitEnabled", "chargeLimit", "chargeProtectorEnabled", "safetyDrainEnabled",
                            "safetyDrainTargetPercent", "heatProtectionEnabled", "maxBatteryTemp"})
        if (binding_.defaults().contains(key)) return true;
    return false;
}

}  // namespace quillmar::controlcore
