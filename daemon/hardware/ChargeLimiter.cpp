#include "daemon/hardware/ChargeLimiter.h"

#include <algorithm>
#include <cctype>

#include "daemon/hardware/SMCControlling.h"
#include "daemon/store/LogDatabase.h"

namespace quillmar::hardware {
namespace {

const char* boolText(bool value) {
    return value ? "true" : "false";
}

nlohmann::json initialApplyRecord() {
    return {{"status", "unknown"}, {"summary", "battery policy has not been applied yet"}};
}

}  // namespace

ChargeLimiter::ChargeLimiter(ChargeLimiterEnvironment environment)
    : lastApply(initialApplyRecord()), env_(std::move(environment)), liveness_(std::make_shared<Liveness>()) {
    liveness_->limiter = this;
    restoreState();
    if (env_.defaults) {
        if (auto stored = env_.defaults->dictionary(helperFailureIncidentPersistenceKey)) {
            helperFailureIncident.restore(*stored);
        }
    }
}

ChargeLimiter::~ChargeLimiter() {
    std::lock_guard guard(liveness_->mutex);
    liveness_->limiter = nullptr;
}

std::string ChargeLimiter::rawValue(LimiterState state) {
    switch (state) {
        case LimiterState::normal:
            return "normal";
        case LimiterState::thermalLockout:
            return "thermalLockout";
        case LimiterState::deepDischargeRecovery:
            return "deepDischargeRecovery";
        case LimiterState::appleOBCYield:
            return "appleOBCYield";
    }
    return "normal";
}

std::optional<ChargeLimiter::LimiterState> ChargeLimiter::limiterState(const std::string& raw) {
    for (auto state : {LimiterState::normal, LimiterState::thermalLockout, LimiterState::deepDischargeRecovery,
                       LimiterState::appleOBCYield}) {
        if (rawValue(state) == raw) return state;
    }
    return std::nullopt;
}

// --- Small shared pieces.

SMCControlling* ChargeLimiter::currentSMC() {
    if (smcOverride) return smcOverride.get();
    return env_.nativeSMC ? env_.nativeSMC() : nullptr;
}

bool ChargeLimiter::smokeMode() const {
    return env_.virtualSMCSmoke && env_.virtualSMCSmoke();
}

void ChargeLimiter::logLine(const std::string& message) const {
    if (env_.console) env_.console->log("🔋", message);
}

void ChargeLimiter::recordDecision(const std::string& policyId, const std::string& trigger,
                                   const nlohmann::json& inputs, const std::string& action,
                                   const std::string& resultState, const std::string& summary) {
    if (env_.eventLog) env_.eventLog->recordDecisionEvent(policyId, trigger, inputs, action, resultState, summary);
}

std::optional<std::string> ChargeLimiter::readSignature() {
    std::lock_guard guard(lock);
    return lastCommandSignature;
}

void ChargeLimiter::writeSignature(std::optional<std::string> signature) {
    std::lock_guard guard(lock);
    lastCommandSignature = std::move(signature);
}

std::uint64_t ChargeLimiter::readGeneration() {
    std::lock_guard guard(lock);
    return applyGeneration;
}

void ChargeLimiter::enterNormalState() {
    state = LimiterState::normal;
    stateUntil.reset();
    persistState();
}

int ChargeLimiter::batteryLevel() {
    // An unreadable level is treated as full: the limiter then holds charging, the
    // protective choice, and never mistakes it for a deep discharge.
    auto level = env_.batteryStatus ? env_.batteryStatus->batteryPercentage() : std::nullopt;
    return std::clamp(level.value_or(100), 0, 100);
}

bool ChargeLimiter::pollUntil(double seconds, const std::function<bool()>& verified) {
    const double deadline = env_.clock->uptimeSeconds() + seconds;
    while (true) {
        if (verified()) return true;
        if (env_.clock->uptimeSeconds() >= deadline) return false;
        if (env_.sleep) env_.sleep(0.05);
    }
}

bool ChargeLimiter::vanillaPoll() {
    return pollUntil(1.0, [&] {
        if (batteryCLIStateOverride) return batteryCLIStateOverride(false, false);
        SMCControlling* smc = currentSMC();
        if (!smc) return false;
        auto charging = smc->readChargingEnabled();
        if (charging != std::optional<bool>(true)) return false;
        return smc->readAdapterDischargeEnabled() == std::optional<bool>(false);
    });
}

// --- Records.

ChargeLimiter::ApplyRecord ChargeLimiter::lastApplyState() {
    std::lock_guard guard(lock);
    return lastApply;
}

void ChargeLimiter::rememberApply(ApplyRecord record) {
    std::lock_guard guard(lock);
    if (pendingHelperFailure) {
        record["status"] = "error";
        record["summary"] = pendingHelperFailure->summary;
        record["error_code"] = pendingHelperFailure->code;
        record["helper_failure_summary"] = pendingHelperFailure->summary;
        record["helper_recovery"] = "terminated_and_retry_pending";
        if (helperFailureIncident.active) {
            record["helper_failure_incident_id"] = helperFailureIncident.active->id;
        } else {
            record.erase("helper_failure_incident_id");
        }
        pendingHelperFailure.reset();
    }
    lastApply = std::move(record);
    applyGeneration += 1;
}

bool ChargeLimiter::currentApplySucceededOrSafetyYielded() {
    std::lock_guard guard(lock);
    auto status = lastApply.find("status");
    if (status == lastApply.end() || !status->is_string()) return false;
    const auto& text = status->get_ref<const std::string&>();
    return text == "success" || text == "yield";
}

void ChargeLimiter::rememberUnsupportedHardware(const std::string& operation) {
    rememberApply({{"status", "error"},
                   {"error_code", "ERR_HARDWARE_UNSUPPORTED"},
                   {"operation", operation},
                   {"summary", "Battery SMC control is not supported on this processor family."}});
}

// --- Support and readback.

bool ChargeLimiter::batteryControlIsSupported() {
    if (batteryControlSupportOverride) return *batteryControlSupportOverride;
    if (smcOverride || commandRunnerOverride || forceBatteryCLIPathForTesting) return true;
    if (!env_.batteryStatus || !env_.batteryStatus->hasBattery()) return false;
    std::string name = env_.batteryStatus->processorName().value_or("");
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    name.erase(name.begin(), std::find_if(name.begin(), name.end(), notSpace));
    name.erase(std::find_if(name.rbegin(), name.rend(), notSpace).base(), name.end());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.rfind("apple m", 0) == 0;
}

ChargeLimiter::UnsupportedBatteryVanillaState ChargeLimiter::unsupportedBatteryVanillaState() {
    SMCControlling* smc = currentSMC();
    if (smc && smc->readChargingEnabled() == std::optional<bool>(true) &&
        smc->readAdapterDischargeEnabled() == std::optional<bool>(false)) {
        return UnsupportedBatteryVanillaState::verifiedVanilla;
    }
    return UnsupportedBatteryVanillaState::unknownOrContradicted;
}

bool ChargeLimiter::vanillaReadbackIsVerified() {
    if (!batteryControlIsSupported()) {
        return unsupportedBatteryVanillaState() == UnsupportedBatteryVanillaState::verifiedVanilla;
    }
    SMCControlling* smc = currentSMC();
    if (!smc || smc->readChargingEnabled() != std::optional<bool>(true)) return false;
    return smc->readAdapterDischargeEnabled() == std::optional<bool>(false);
}

bool ChargeLimiter::verifyUnsupportedBatteryVanillaState() {
    if (unsupportedBatteryVanillaState() == UnsupportedBatteryVanillaState::verifiedVanilla) {
        rememberApply({{"status", "success"},
                       {"operation", "disable"},
                       {"hardware_applicability", "verified_vanilla"},
                       {"vanilla_verified", true},
                       {"summary",
                        "Unsupported battery hardware already reports the macOS default charging state; no battery "
                        "write was issued."}});
        return true;
    }
    rememberApply(
        {{"status", "error"},
         {"error_code", "ERR_UNSUPPORTED_HARDWARE_VANILLA_UNVERIFIED"},
         {"operation", "disable"},
         {"hardware_applicability", "unknown_or_contradicted"},
         {"vanilla_verified", false},
         {"summary", "Battery control is unsupported and the macOS default charging state could not be verified."}});
    return false;
}

// --- Hysteresis and indicator.

bool ChargeLimiter::chargeDecisionShouldBlock(int currentLevel, int limit) {
    if (currentLevel >= limit) {
        lastChargeDecision = false;
        return true;
    }
    const int resume = std::max(limit - hysteresisMargin, 1);
    if (currentLevel <= resume) {
        lastChargeDecision = true;
        return false;
    }
    if (lastChargeDecision) return !*lastChargeDecision;
    lastChargeDecision = true;
    return false;
}

bool ChargeLimiter::applyChargeIndicator(bool safetyDrain, bool chargingBlocked) {
    const std::uint8_t code = safetyDrain ? 1 : (chargingBlocked ? 3 : 4);
    if (chargeIndicatorWriterOverride) return chargeIndicatorWriterOverride(code);
    SMCControlling* smc = currentSMC();
    return smc && smc->setChargeIndicator(code);
}

// --- Enable and disable.

bool ChargeLimiter::enableLimit(int limit, bool safetyDrain, bool force, bool holdCharging) {
    std::lock_guard operation(operationLock);
    if (!batteryControlIsSupported()) {
        rememberUnsupportedHardware("enable");
        return false;
    }
    limit = std::clamp(limit, 1, 100);
    const int level = batteryLevel();
    if (level > 10 && state == LimiterState::deepDischargeRecovery) {
        enterNormalState();
        // A value no command produces, so the next apply is carried out in full.
        writeSignature("deep-discharge-recovered");
    }
    if (handleInterlockGate(level, limit)) return currentApplySucceededOrSafetyYielded();
    if (!smcOverride) {
        const auto generation = readGeneration();
        const bool applied = applyBatteryCLIPath(limit, level, safetyDrain, force, holdCharging);
        if (!applied && readGeneration() == generation) {
            rememberBatteryCLIUnavailable(limit, level, safetyDrain, holdCharging);
        }
        return applied;
    }
    return smcEnable(limit, level, safetyDrain, force, holdCharging);
}

bool ChargeLimiter::smcEnable(int limit, int level, bool safetyDrain, bool force, bool holdCharging) {
    const bool block = safetyDrain || holdCharging || chargeDecisionShouldBlock(level, limit);
    const std::string signature =
        "maintain:" + std::to_string(limit) + ":block=" + boolText(block) + ":drain=" + boolText(safetyDrain);
    SMCControlling* smc = currentSMC();
    if (!force && readSignature() == signature) {
        bool indicatorOK = false;
        if (smc && smc->readChargingEnabled() == std::optional<bool>(!block) &&
            smc->readAdapterDischargeEnabled() == std::optional<bool>(safetyDrain)) {
            indicatorOK = applyChargeIndicator(safetyDrain, block);
        }
        rememberApply({{"status", indicatorOK ? "success" : "partial"},
                       {"fsm_state", rawValue(state)},
                       {"operation", "maintain_verified_duplicate"},
                       {"target_limit", limit},
                       {"charging_allowed", !block},
                       {"safety_drain_active", safetyDrain},
                       {"charge_indicator_write_ok", indicatorOK}});
        return indicatorOK;
    }
    logLine("Native charge policy " + std::to_string(limit) + "% (Current: " + std::to_string(level) + "%, Block: " +
            boolText(block) + ", SafetyDrain: " + boolText(safetyDrain) + ", Force: " + boolText(force) + ")...");
    const bool limitOK = smc && smc->setBatteryChargeLimit(limit);
    const bool chargingOK = smc && smc->setChargingEnabled(!block);
    const bool dischargeOK = smc && smc->setAdapterDischargeEnabled(safetyDrain);
    const bool controlled = limitOK && chargingOK && dischargeOK;
    bool indicatorOK = false;
    if (controlled) {
        writeSignature(signature);
        scheduleOBCVerification(!block, limit, safetyDrain);
        indicatorOK = applyChargeIndicator(safetyDrain, block);
    }
    const std::string status = indicatorOK ? "success" : "partial";
    const char* policy = !controlled   ? "unchanged_due_to_control_failure"
                         : safetyDrain ? "off"
                         : block       ? "green"
                                       : "system";
    rememberApply({{"status", status},
                   {"fsm_state", rawValue(state)},
                   {"operation", "maintain"},
                   {"target_limit", limit},
                   {"battery_percent", level},
                   {"charging_allowed", !block},
                   {"hold_charging_requested", holdCharging},
                   {"safety_drain_active", safetyDrain},
                   {"battery_limit_write_ok", limitOK},
                   {"charging_write_ok", chargingOK},
                   {"adapter_discharge_write_ok", dischargeOK},
                   {"charge_indicator_controlled", controlled},
                   {"charge_indicator_write_ok", indicatorOK},
                   {"charge_indicator_policy", policy}});
    const char* action = safetyDrain ? "native_smc_safety_drain"
                         : block     ? "native_smc_disable_charging"
                                     : "native_smc_enable_charging";
    const char* summary = safetyDrain ? "세이프티 드레인으로 충전 유입을 차단하고 배터리 방전을 허용했습니다."
                          : block ? "목표 충전량 이상이어서 충전을 보류했습니다."
                                  : "목표 충전량 아래여서 충전을 허용했습니다.";
    recordDecision("battery.native_charge_limiter", force ? "enable_limit_forced" : "enable_limit",
                   {{"limit", limit},
                    {"current_level", level},
                    {"safety_drain", safetyDrain},
                    {"force", force},
                    {"hold_charging", holdCharging},
                    {"fsm_state", rawValue(state)}},
                   action, status, summary);
    return indicatorOK;
}

bool ChargeLimiter::disableLimit(bool force) {
    std::lock_guard operation(operationLock);
    if (!batteryControlIsSupported()) return verifyUnsupportedBatteryVanillaState();
    if (smcOverride && !forceBatteryCLIPathForTesting) return smcDisable(force);
    const auto generation = readGeneration();
    const bool disabled = disableBatteryCLIPath(force);
    if (!disabled && readGeneration() == generation) {
        rememberBatteryCLIUnavailable(100, batteryLevel(), false, false);
    }
    return disabled;
}

bool ChargeLimiter::smcDisable(bool force) {
    if (!force && readSignature() == std::optional<std::string>("maintain:stop")) {
        const bool ok = vanillaReadbackIsVerified() && applyChargeIndicator(false, false);
        rememberApply({{"status", ok ? "success" : "partial"},
                       {"fsm_state", rawValue(state)},
                       {"operation", "disable_verified_duplicate"},
                       {"target_limit", 100},
                       {"charging_allowed", true},
                       {"safety_drain_active", false},
                       {"charge_indicator_write_ok", ok}});
        return ok;
    }
    logLine(std::string("Disabling native battery limit fallback (100%, Force: ") + boolText(force) + ")...");
    SMCControlling* smc = currentSMC();
    const bool limitOK = smc && smc->setBatteryChargeLimit(100);
    const bool chargingOK = smc && smc->setChargingEnabled(true);
    const bool dischargeOK = smc && smc->setAdapterDischargeEnabled(false);
    const bool controlled = limitOK && chargingOK && dischargeOK;
    bool indicatorOK = false;
    if (controlled) {
        writeSignature("maintain:stop");
        lastChargeDecision = true;
        if (state == LimiterState::deepDischargeRecovery) enterNormalState();
        indicatorOK = applyChargeIndicator(false, false);
    }
    const std::string status = indicatorOK ? "success" : "partial";
    rememberApply({{"status", status},
                   {"fsm_state", rawValue(state)},
                   {"operation", "disable"},
                   {"target_limit", 100},
                   {"charging_allowed", true},
                   {"safety_drain_active", false},
                   {"battery_limit_write_ok", limitOK},
                   {"charging_write_ok", chargingOK},
                   {"adapter_discharge_write_ok", dischargeOK},
                   {"charge_indicator_controlled", controlled},
                   {"charge_indicator_write_ok", indicatorOK},
                   {"charge_indicator_policy", controlled ? "system" : "unchanged_due_to_control_failure"}});
    recordDecision("battery.native_charge_limiter", force ? "disable_limit_forced" : "disable_limit",
                   {{"limit", 100}, {"force", force}}, "native_smc_charge_enable", status,
                   "NativeSMC 기반 충전 제한을 해제했습니다.");
    return indicatorOK;
}

}  // namespace quillmar::hardware
