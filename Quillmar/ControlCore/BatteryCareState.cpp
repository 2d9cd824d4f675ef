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
    if (record) lastChargePolicy_ = policy;
    if (awaitedChargeRecord_) {
        if (!record || !answers(*awaitedChargeRecord_, *record)) return;
        awaitedChargeRecord_.reset();
    }
    if (auto verdict = SettingVerdict::ofChargeApply(policy)) publishChargeVerdict(std::move(*verdict));
}

bool BatteryCareState::answers(const AwaitedChargeRecord& awaited, const nlohmann::json& record) const {
    // Until the daemon replies, the record it shows may be the answer to any send before.
    if (!awaited.answer) return false;
    if (const auto epoch = awaited.answer->policyEpoch) {
        // A later epoch (another client's change, or a return to defaults and the restore
        // after it) was stored over this one: its pass served the policy the daemon now holds.
        const auto answered = shared::ReplyFields::integer(record, "battery_policy_epoch");
        return answered && *answered >= *epoch;
    }
    // A daemon that names no epoch answers a send before it carries the policy to the hardware:
    // until its record changes, the record it shows is the one of the policy before, unless
    // that one already describes what was sent.
    const bool newer = awaited.before && record != *awaited.before;
    return newer || recordDescribes(record, awaited.sent);
}

std::uint64_t BatteryCareState::noteChargeSend(const BatteryConfiguration& configuration) {
    std::optional<nlohmann::json> before;
    if (lastChargePolicy_) before = lastChargePolicy_->lastChargeApply;
    awaitedChargeRecord_ = AwaitedChargeRecord{++chargeSends_, std::move(before), configuration, std::nullopt};
    publishChargeVerdict({.state = SettingVerdict::State::unconfirmed, .reason = {}, .awaitingRecord = true});
    return chargeSends_;
}

void BatteryCareState::noteChargeSendAnswer(std::uint64_t send, const ChargeSendAnswer& answer) {
    if (!awaitedChargeRecord_ || awaitedChargeRecord_->send != send) return;
    if (answer.storage == ChargeSendAnswer::Storage::refused) {
        // Nothing changed: the record in force speaks of the policy the daemon still holds.
        awaitedChargeRecord_.reset();
        publishChargeVerdict({});
        if (lastChargePolicy_) noteChargeApply(shared::PowerPolicyState(*lastChargePolicy_));
        return;
    }
    awaitedChargeRecord_->answer = answer;
    // The pass for the epoch may have been read before the reply came: the newest record may
    // already be its answer. A daemon that names no epoch is answered by its next read.
    if (answer.policyEpoch && lastChargePolicy_) noteChargeApply(shared::PowerPolicyState(*lastChargePolicy_));
}

void BatteryCareState::forgetChargeSend() {
    awaitedChargeRecord_.reset();
    lastChargePolicy_.reset();
    publishChargeVerdict({});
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
