/*
 * Serves as the entry point for charge limiting: it checks that the hardware can be controlled,
 * lets the safety states go first, and then hands the request to the battery tool or to the SMC
 * path. Enabling, disabling and the delayed check run under one operation lock, and both paths
 * share the ledger, the safety state and the test hooks. The ledger's generation shows whether a
 * failed path has already recorded its reason. Work put off for later reaches the limiter through
 * a shared liveness object, so it can outlast the limiter without touching it.
 */
#include "daemon/hardware/ChargeLimiter.h"

#include <algorithm>
#include <cctype>

#include "daemon/hardware/SMCControlling.h"

namespace quillmar::hardware {

ChargeLimiter::ChargeLimiter(ChargeLimiterEnvironment environment, SMCControlling& machineSMC)
    : env_(std::move(environment)), smc_(env_, machineSMC, hooks_), liveness_(std::make_shared<Liveness>()) {
    liveness_->limiter = this;
}

// Taking the mutex waits for a delayed check that is already running; clearing the pointer makes
// later ones return at once.
ChargeLimiter::~ChargeLimiter() {
    std::lock_guard guard(liveness_->mutex);
    liveness_->limiter = nullptr;
}

std::string ChargeLimiter::rawValue(LimiterState state) {
    return limiterStateName(state);
}

std::optional<ChargeLimiter::LimiterState> ChargeLimiter::limiterState(const std::string& raw) {
    return limiterStateNamed(raw);
}

int ChargeLimiter::batteryLevel() {
    // An unreadable level is treated as full: the limiter then holds charging, the
    // protective choice, and never mistakes it for a deep discharge.
    auto level = env_.batteryStatus ? env_.batteryStatus->batteryPercentage() : std::nullopt;
    // The range is enforced here too, so a reading of 130 counts as 100 and -5 as 0.
    return std::clamp(level.value_or(100), 0, 100);
}

// --- Records.

ChargeLimiter::ApplyRecord ChargeLimiter::lastApplyState() {
    return ledger_.lastApply();
}

ChargeLimiter::ApplyState ChargeLimiter::lastApplyWithGeneration() {
    return ledger_.applyState();
}

void ChargeLimiter::rememberApply(ApplyRecord record) {
    ledger_.remember(std::move(record));
}

void ChargeLimiter::rememberUnsupportedHardware(const std::string& operation) {
    ledger_.remember({{"status", "error"},
                      {"error_code", "ERR_HARDWARE_UNSUPPORTED"},
                      {"operation", operation},
                      {"summary", "Battery SMC control is not supported on this processor family."}});
}

void ChargeLimiter::recordHelperFailure(const std::string& code, const std::string& summary) {
    incidents_.record(code, summary);
}

std::optional<nlohmann::json> ChargeLimiter::helperFailureHeartbeatState() {
    return incidents_.heartbeatState();
}

void ChargeLimiter::persistHelperFailureIncident() {
    incidents_.persist();
}

// --- Support and readback.

bool ChargeLimiter::batteryControlIsSupported() {
    if (hooks_.batteryControlSupportOverride) return *hooks_.batteryControlSupportOverride;
    // A replaced SMC, a replaced runner or a forced tool path counts as supported, so tests do not
    // depend on the machine they run on.
    if (hooks_.smcOverride || hooks_.commandRunnerOverride || hooks_.forceBatteryCLIPathForTesting) return true;
    if (!env_.batteryStatus || !env_.batteryStatus->hasBattery()) return false;
    if (env_.batteryStatus->kernelChargeLimit()) return true;
    // An unknown name becomes an empty string, which fails the prefix test below and so counts as
    // unsupported.
    std::string name = env_.batteryStatus->processorName().value_or("");
    // The character is taken as unsigned because std::isspace is undefined for negative values,
    // which non-ASCII bytes can have in a plain char.
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    name.erase(name.begin(), std::find_if(name.begin(), name.end(), notSpace));
    // base() points just past the last character that is not a space, so only the trailing blanks
    // go. " Apple M2 Pro " ends up as "apple m2 pro" and is accepted.
    name.erase(std::find_if(name.rbegin(), name.rend(), notSpace).base(), name.end());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.rfind("apple m", 0) == 0;
}

std::optional<std::string> ChargeLimiter::installedBatteryPath() {
    return batteryTool_.installedBatteryPath();
}

ChargeLimiter::UnsupportedBatteryVanillaState ChargeLimiter::unsupportedBatteryVanillaState() {
    return smc_.readsBack(ChargeSwitches{}) ? UnsupportedBatteryVanillaState::verifiedVanilla
                                            : UnsupportedBatteryVanillaState::unknownOrContradicted;
}

bool ChargeLimiter::vanillaReadbackIsVerified() {
    if (!batteryControlIsSupported()) {
        return unsupportedBatteryVanillaState() == UnsupportedBatteryVanillaState::verifiedVanilla;
    }
    return smc_.readsBack(ChargeSwitches{});
}

// This is what disabling means on unsupported hardware: no switch is written, and the call
// succeeds only if the hardware already reads back at the system's defaults.
bool ChargeLimiter::verifyUnsupportedBatteryVanillaState() {
    if (unsupportedBatteryVanillaState() == UnsupportedBatteryVanillaState::verifiedVanilla) {
        ledger_.remember({{"status", "success"},
                          {"operation", "disable"},
                          {"hardware_applicability", "verified_vanilla"},
                          {"vanilla_verified", true},
                          {"summary",
                           "Unsupported battery hardware already reports the macOS default charging state; no "
                           "battery write was issued."}});
        return true;
    }
    ledger_.remember(
        {{"status", "error"},
         {"error_code", "ERR_UNSUPPORTED_HARDWARE_VANILLA_UNVERIFIED"},
         {"operation", "disable"},
         {"hardware_applicability", "unknown_or_contradicted"},
         {"vanilla_verified", false},
         {"summary", "Battery control is unsupported and the macOS default charging state could not be verified."}});
    return false;
}

// --- Enable and disable.

bool ChargeLimiter::kernelThresholdsInProcess() const {
    // The kernel's machine is driven in this process, through the machine the daemon holds:
    // the battery tool stays for the simulated Mac and for a person at a shell.
    return !hooks_.smcOverride && env_.batteryStatus && env_.batteryStatus->kernelChargeLimit();
}

SafetyRestoreResult ChargeLimiter::restoreChargingForSafetyState(bool resetBatteryLimit) {
    if (kernelThresholdsInProcess()) return smcPath_.restoreChargingForInterlock(resetBatteryLimit);
    // The tool gives no result only when the SMC is replaced, so the SMC path below serves that
    // case alone; a failed tool restore is returned as it is.
    if (auto result = batteryTool_.restoreCharging()) return *result;
    return smcPath_.restoreChargingForInterlock(resetBatteryLimit);
}

bool ChargeLimiter::enableLimit(const ChargeLimitRequest& requested) {
    std::lock_guard operation(operationLock_);
    if (!batteryControlIsSupported()) {
        rememberUnsupportedHardware("enable");
        return false;
    }
    ChargeLimitRequest request = requested;
    // Everything after this works with a limit of 1 to 100; a request for 0 is handled as 1.
    request.limit = std::clamp(request.limit, 1, 100);
    const int level = batteryLevel();
    // Recovery ends at 11 percent, while 10 still counts as deep discharge. This comes before the
    // gate, so the gate already sees the normal state.
    if (level > 10 && safety_.state() == LimiterState::deepDischargeRecovery) {
        safety_.enterNormal();
        // A value no command produces, so the next apply is carried out in full.
        ledger_.setSignature("deep-discharge-recovered");
    }
    const auto restore = [this](bool resetBatteryLimit) { return restoreChargingForSafetyState(resetBatteryLimit); };
    // When the gate takes the request over, neither path is run and the answer comes from the last
    // record in the ledger. The restore function passed in lets it hand charging back by whichever
    // path suits this machine.
    if (safety_.gate(level, request.limit, restore)) return ledger_.lastApplySucceededOrYielded();
    if (!hooks_.smcOverride && !kernelThresholdsInProcess()) {
        // A false from apply may come with or without a record. An unchanged generation means
        // nothing was recorded, so the tool is noted as unavailable; otherwise that note would
        // overwrite the more exact reason.
        const auto generation = ledger_.generation();
        const bool applied = batteryTool_.apply(request, level);
        if (!applied && ledger_.generation() == generation) batteryTool_.rememberUnavailable(request, level);
        return applied;
    }
    return smcPath_.enable(request, level);
}

bool ChargeLimiter::disableLimit(bool force) {
    std::lock_guard operation(operationLock_);
    if (!batteryControlIsSupported()) return verifyUnsupportedBatteryVanillaState();
    // With a replaced SMC the SMC path is used unless a test forces the tool path, which lets the
    // tool's failure handling be tried against simulated hardware.
    if (hooks_.smcOverride && !hooks_.forceBatteryCLIPathForTesting) return smcPath_.disable(force);
    if (kernelThresholdsInProcess()) return smcPath_.disable(force);
    const auto generation = ledger_.generation();
    const bool disabled = batteryTool_.disable(force);
    if (!disabled && ledger_.generation() == generation) {
        // A stop has no limit of its own, so the default request stands in and the record shows a
        // target of 100.
        batteryTool_.rememberUnavailable(ChargeLimitRequest{}, batteryLevel());
    }
    return disabled;
}

// The system's optimised charging may turn charging back on behind the limiter's back; two
// seconds after a write, the read-back tells.
void ChargeLimiter::scheduleOBCVerification(int limit, const ChargeSwitches& expected) {
    if (!env_.runAfter) return;
    // The weak pointer keeps the pending check from prolonging the liveness object's life; if the
    // limiter is gone, there is nothing left to lock.
    std::weak_ptr<Liveness> weak = liveness_;
    env_.runAfter(2.0, [weak, limit, expected] {
        auto liveness = weak.lock();
        if (!liveness) return;
        // This mutex is held until the check ends, so the destructor cannot finish in the middle
        // of it. It is taken before the operation lock; code that took the two in the opposite
        // order could deadlock.
        std::lock_guard alive(liveness->mutex);
        ChargeLimiter* self = liveness->limiter;
        if (!self) return;
        std::lock_guard operation(self->operationLock_);
        const auto actual = self->smc_.smc().readChargingEnabled();
        // An unreadable switch is no evidence of interference, so only a value that was read and
        // differs leads to yielding.
        if (!actual || *actual == expected.chargingEnabled) return;
        self->safety_.yieldToOptimisedCharging(limit, expected, *actual);
    });
}

// --- Self-test hooks.

void ChargeLimiter::setSMCForTesting(std::shared_ptr<SMCControlling> smc) {
    std::lock_guard operation(operationLock_);
    hooks_.smcOverride = std::move(smc);
    // State learned from the previous SMC says nothing about the new one, so the safety state, the
    // hysteresis and the signature all start afresh.
    safety_.enterNormal();
    hysteresis_.forget();
    ledger_.setSignature(std::nullopt);
}

void ChargeLimiter::resetSMCForTesting() {
    setSMCForTesting(nullptr);
}

void ChargeLimiter::setBatteryControlSupportedForTesting(std::optional<bool> supported) {
    std::lock_guard operation(operationLock_);
    hooks_.batteryControlSupportOverride = supported;
    ledger_.setSignature(std::nullopt);
}

void ChargeLimiter::resetCommandStateForTesting() {
    // Under the ledger's lock only, as a reset between cases that runs no operation.
    ledger_.reset();
    hysteresis_.forget();
    safety_.forget();
}

void ChargeLimiter::resetHelperFailureIncidentTestingOverrides() {
    ledger_.resetIncidentHooks();
}

// Clears the replaced tool path, user, home folder and runner but leaves a forced tool path as it
// is, so a test that set it must reset it separately.
void ChargeLimiter::resetBatteryCommandRunnerForTesting() {
    changeTestHooks(
        [](ChargeLimiterTestHooks& hooks) {
            hooks.batteryCommandOverride.reset();
            hooks.consoleUserOverride.reset();
            hooks.userHomeOverride.reset();
            hooks.commandRunnerOverride = nullptr;
        },
        LastCommand::forget);
}

// The change is made under the operation lock, so no enable or disable sees the hooks half
// changed. Forgetting the last command makes the next unforced one run in full instead of passing
// as a repeat.
void ChargeLimiter::changeTestHooks(const std::function<void(ChargeLimiterTestHooks&)>& change,
                                    LastCommand lastCommand) {
    std::lock_guard operation(operationLock_);
    change(hooks_);
    if (lastCommand == LastCommand::forget) ledger_.setSignature(std::nullopt);
}

// Returns a copy, so the caller can read it after the lock is released.
ChargeLimiterTestHooks ChargeLimiter::testHooks() {
    std::lock_guard operation(operationLock_);
    return hooks_;
}

void ChargeLimiter::setHelperFailureIncidentHooksForTesting(ChargeLimiterLedger::IncidentIDFactory idFactory,
                                                            ChargeLimiterLedger::AlertEnqueue alertEnqueue) {
    ledger_.setIncidentHooks(std::move(idFactory), std::move(alertEnqueue));
}

BatteryHelperFailureIncidentState ChargeLimiter::helperFailureIncidentForTesting() {
    return ledger_.incident();
}

void ChargeLimiter::setHelperFailureIncidentForTesting(BatteryHelperFailureIncidentState incident) {
    ledger_.setIncident(std::move(incident));
}

ChargeLimiter::Inspection ChargeLimiter::inspectForTesting() {
    std::lock_guard operation(operationLock_);
    return {safety_.state(), safety_.until(), ledger_.signature(), hysteresis_.lastDecision()};
}

// Plays through a failed stop on a simulated SMC. The tool refuses to stop, the direct restore
// puts the switches back, and one planted write failure keeps the first call from succeeding; the
// second call must then succeed.
bool ChargeLimiter::batteryHelperFailureVanillaFallbackSmokeForTesting(
    const std::shared_ptr<BatterySandboxSMC>& sandbox) {
    sandbox->setBatteryState(80, {.chargingEnabled = false, .adapterDischarge = true});
    sandbox->failNextWrites("ACLC", 1);
    setSMCForTesting(sandbox);
    changeTestHooks(
        [](ChargeLimiterTestHooks& hooks) {
            hooks.batteryCommandOverride = "/mock/battery";
            hooks.consoleUserOverride = "quillmar-test";
            hooks.userHomeOverride = "/tmp/quillmar-vcli";
            // Refuses only "maintain stop" for the mock tool and reports success for any other
            // command, so disable has to use its direct restore.
            hooks.commandRunnerOverride = [](const std::string& command, const std::vector<std::string>& arguments) {
                return !(command == "/mock/battery" && arguments == std::vector<std::string>{"maintain", "stop"});
            };
            // Without this the replaced SMC would send disableLimit to the SMC path, and the
            // tool's fallback would never run.
            hooks.forceBatteryCLIPathForTesting = true;
        },
        LastCommand::forget);
    auto isVanilla = [&] {
        return sandbox->readBatteryChargeLimit() == std::optional<int>(100) &&
               sandbox->readChargingEnabled() == std::optional<bool>(true) &&
               sandbox->readAdapterDischargeEnabled() == std::optional<bool>(false);
    };
    // Both calls are forced, because an unforced second one could settle for verifying and skip
    // the fallback.
    const bool first = disableLimit(true);
    const bool vanillaAfterFirst = isVanilla();
    const bool second = disableLimit(true);
    // The first call must fail with the charging switches already at their defaults, which shows
    // that the indicator alone was missing.
    const bool passed = !first && vanillaAfterFirst && second && isVanilla();
    changeTestHooks([](ChargeLimiterTestHooks& hooks) { hooks.forceBatteryCLIPathForTesting = false; });
    resetBatteryCommandRunnerForTesting();
    resetSMCForTesting();
    return passed;
}

}  // namespace quillmar::hardware
