// Hooks for the daemon's built-in self-test. Reachable only from in-process code.
#include "daemon/hardware/ChargeLimiter.h"

namespace quillmar::hardware {

// Everything decided against the previous SMC is dropped in the same locked step as the swap: the
// limiter goes back to its normal state, the last decision is forgotten and the signature is
// emptied. A null pointer leaves the override empty, which selects the machine's SMC again.
void ChargeLimiter::setSMCForTesting(std::shared_ptr<SMCControlling> smc) {
    std::lock_guard operation(operationLock);
    smcOverride = std::move(smc);
    enterNormalState();
    lastChargeDecision.reset();
    writeSignature(std::nullopt);
}

void ChargeLimiter::resetSMCForTesting() {
    setSMCForTesting(nullptr);
}

// An empty value hands the question back to the real support check. The signature is emptied
// because it was recorded under the previous answer.
void ChargeLimiter::setBatteryControlSupportedForTesting(std::optional<bool> supported) {
    std::lock_guard operation(operationLock);
    batteryControlSupportOverride = supported;
    writeSignature(std::nullopt);
}

// Resets bookkeeping alone, under `lock` rather than the operation lock; installed overrides stay
// in place. Generation 0 and the "unknown" record describe a limiter that has not applied anything
// yet.
void ChargeLimiter::resetCommandStateForTesting() {
    std::lock_guard guard(lock);
    lastCommandSignature.reset();
    lastChargeDecision.reset();
    lastApply = {{"status", "unknown"}, {"summary", "battery policy has not been applied yet"}};
    applyGeneration = 0;
    state = LimiterState::normal;
    stateUntil.reset();
    pendingHelperFailure.reset();
    helperFailureIncident.active.reset();
}

void ChargeLimiter::resetHelperFailureIncidentTestingOverrides() {
    std::lock_guard guard(lock);
    helperFailureIncidentIDFactoryOverride = nullptr;
    helperFailureAlertEnqueueOverride = nullptr;
    pendingHelperFailure.reset();
    helperFailureIncident.active.reset();
}

void ChargeLimiter::resetBatteryCommandRunnerForTesting() {
    std::lock_guard operation(operationLock);
    batteryCommandOverride.reset();
    consoleUserOverride.reset();
    userHomeOverride.reset();
    commandRunnerOverride = nullptr;
    writeSignature(std::nullopt);
}

// The shell ignores SIGTERM and spins forever, so a polite stop cannot end it. Passing takes both
// a timed-out result for the 0.05 s limit and a return in under 2.0 s of uptime.
bool ChargeLimiter::batteryHelperTimeoutSmokeForTesting() {
    const double start = env_.clock->uptimeSeconds();
    const auto result = runBoundedProcess("/bin/sh", {"-c", "trap '' TERM; while :; do :; done"}, std::nullopt, 0.05);
    return result.kind == BoundedProcessResult::Kind::timedOut && env_.clock->uptimeSeconds() - start < 2.0;
}

}  // namespace quillmar::hardware

namespace quillmar::hardware {

bool ChargeLimiter::batteryHelperFailureVanillaFallbackSmokeForTesting(
    const std::shared_ptr<BatterySandboxSMC>& sandbox) {
    // The start values are far from what `isVanilla` demands, so the check cannot pass unless
    // `disableLimit` really changed the switches.
    sandbox->setBatteryState(80, false, true);
    sandbox->failNextWrites("ACLC", 1);
    setSMCForTesting(sandbox);
    {
        std::lock_guard operation(operationLock);
        batteryCommandOverride = "/mock/battery";
        consoleUserOverride = "quillmar-test";
        userHomeOverride = "/tmp/quillmar-vcli";
        commandRunnerOverride = [](const std::string& command, const std::vector<std::string>& arguments) {
            // Refuses exactly "maintain stop" and reports success for other commands; no process
            // is started.
            return !(command == "/mock/battery" && arguments == std::vector<std::string>{"maintain", "stop"});
        };
        writeSignature(std::nullopt);
        forceBatteryCLIPathForTesting = true;
    }
    auto isVanilla = [&] {
        return sandbox->readBatteryChargeLimit() == std::optional<int>(100) &&
               sandbox->readChargingEnabled() == std::optional<bool>(true) &&
               sandbox->readAdapterDischargeEnabled() == std::optional<bool>(false);
    };
    const bool first = disableLimit(true);
    const bool vanillaAfterFirst = isVanilla();
    const bool second = disableLimit(true);
    const bool passed = !first && vanillaAfterFirst && second && isVanilla();
    {
        // Neither reset below clears this flag, so it is cleared by hand. The block releases the
        // operation lock before the resets take it themselves.
        std::lock_guard operation(operationLock);
        forceBatteryCLIPathForTesting = false;
    }
    resetBatteryCommandRunnerForTesting();
    resetSMCForTesting();
    return passed;
}

}  // namespace quillmar::hardware
