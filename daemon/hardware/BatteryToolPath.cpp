/*
 * Controls charging by running an external battery tool through sudo as the console user, then
 * reading the hardware switches back before calling the result good. apply and disable share one
 * signature in the ledger, stored only after a verified run, which lets a later unforced call
 * check the state instead of running the tool again. The two command runners record an incident
 * when the tool fails, and it is closed only once the switches are verified and the indicator has
 * been written. When stopping the tool fails, the SMC is written directly to get back to the
 * system's state.
 */
#include "daemon/hardware/BatteryToolPath.h"

#include <unistd.h>

#include <algorithm>

#include "daemon/hardware/SMCControlling.h"
#include "platform/security/TrustedPath.h"
#include "shared/Text/AsciiText.h"

namespace quillmar::hardware {
namespace {

// Takes head by value, so the caller's list can be extended and returned while tail stays
// untouched. With {"-H", "-u", user, tool} and {"maintain", "80"} the result is the full argument
// list for sudo, its own options first.
std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const char* kStartExitSummary = "배터리 유지 helper가 비정상 종료되어 안전 재시도를 예약했습니다.";
const char* kTimeoutSummary = "배터리 유지 helper가 제한시간 안에 응답하지 않아 종료하고 안전 재시도를 예약했습니다.";
const char* kStartLaunchSummary = "배터리 유지 helper를 시작하지 못해 안전 재시도를 예약했습니다.";

}  // namespace

// The environment and the hooks are kept by reference: both must outlive this object, and a hook
// changed between two operations takes effect at the next one.
BatteryToolPath::BatteryToolPath(const ChargeLimiterEnvironment& environment, const ChargeLimiterTestHooks& hooks,
                                 Parts parts)
    : env_(environment), hooks_(hooks), parts_(parts), log_(environment) {}

const std::vector<std::string>& BatteryToolPath::candidates() {
    static const std::vector<std::string> paths{"/usr/local/quillmar/battery", "/usr/local/bin/battery"};
    return paths;
}

// When this is true, apply and disable return false before they run a process or write to the
// ledger, because a replaced SMC is driven by the SMC path.
bool BatteryToolPath::replacementSMCInUse() const {
    return hooks_.smcOverride && !hooks_.forceBatteryCLIPathForTesting;
}

// Root runs this file as the console user and trusts what it does to the battery, so it is
// accepted only where nobody but root (the daemon's own user under a private host root) can
// have put or changed it: the file and every folder on the way, as the path names them, links
// included. The path checked here is the one that runs (HelperProcesses::resolvedToolPath).
bool BatteryToolPath::toolIsTrusted(const std::string& macPath) const {
    return platform::TrustedPath::isTrusted(env_.hostRoot.resolve(macPath),
                                            [&](uid_t owner) { return owner == 0 || owner == env_.trustedToolOwner; });
}

std::optional<std::string> BatteryToolPath::installedBatteryPath() const {
    // The override wins outright: neither the executable check nor the ownership check below is
    // applied to it.
    if (hooks_.batteryCommandOverride) return hooks_.batteryCommandOverride;
    for (const auto& candidate : candidates()) {
        const auto resolved = env_.hostRoot.resolve(candidate);
        // A missing file and one without execute permission fail here alike and are passed over
        // silently. Only a tool that exists but is refused for its ownership leaves a log line.
        if (::access(resolved.c_str(), X_OK) != 0) continue;
        if (!toolIsTrusted(candidate)) {
            log_.line("Battery CLI at " + candidate + " ignored: not root-owned or writable by others");
            continue;
        }
        // The path is returned as the Mac names it, not as resolved under the host root; the
        // callers resolve it through resolvedToolPath when they build the sudo command.
        return candidate;
    }
    return std::nullopt;
}

void BatteryToolPath::closeIncident() {
    parts_.incidents.close();
}

// The override's first argument is whether charging is blocked, hence the negation. Without it,
// matching switches are not enough: a worker must also be alive, since nothing would keep the
// limit after the loop has died.
bool BatteryToolPath::stateIsHealthy(const ChargeSwitches& expected) {
    if (hooks_.batteryCLIStateOverride) {
        return hooks_.batteryCLIStateOverride(!expected.chargingEnabled, expected.adapterDischarge);
    }
    if (!parts_.processes.hasActiveBatteryWorkers()) return false;
    return parts_.smc.readsBack(expected);
}

// Runs the maintain command and reports true only if both the switches and the indicator are
// right. The returns before the signature is built leave the ledger untouched, which is how
// ChargeLimiter::enableLimit recognises that the tool was unavailable.
bool BatteryToolPath::apply(const ChargeLimitRequest& request, int currentLevel) {
    if (replacementSMCInUse()) return false;
    const auto tool = installedBatteryPath();
    if (!tool) return false;
    const auto user = parts_.processes.consoleUser();
    // A console user of root is refused like an absent one, because the tool would then run with
    // root's rights instead of an ordinary user's.
    if (!user || *user == "root") {
        log_.line("Battery CLI skipped: unable to resolve console user");
        return false;
    }
    const int limit = request.limit;
    const bool safetyDrain = request.safetyDrain();
    // With limit 80, a level of 80 or 85 blocks charging and 79 allows it. A safety drain or a
    // hold request blocks it at any level. The three-point band of ChargeHysteresis is not
    // consulted on this path.
    const bool chargingBlocked = safetyDrain || request.holdCharging() || limit <= currentLevel;
    const ChargeSwitches expected{!chargingBlocked, safetyDrain};
    // Only what changes the command line goes in: limit 80 gives "battery-cli:maintain:80", with
    // ":force-discharge" added for a drain. When the level climbs from 79 to 80 the signature
    // stays the same but the expected switches flip, so the health check below still has to pass
    // with the new values.
    const std::string signature =
        "battery-cli:maintain:" + std::to_string(limit) + (safetyDrain ? ":force-discharge" : "");
    const bool changed = parts_.ledger.signature() != std::optional<std::string>(signature);

    // The health check stands last, so the hardware is read only when an unforced request repeats
    // the last verified command. If it passes, no process is started and the running loop is left
    // alone; if it fails, the command is run again in full.
    if (!request.force && !changed && stateIsHealthy(expected)) {
        const bool indicatorOK = parts_.smc.writeIndicator(expected);
        if (indicatorOK) closeIncident();
        parts_.ledger.remember(
            ChargeLimiterLedger::verifiedDuplicateRecord(parts_.safety.stateName(), "battery_cli_verified_duplicate",
                                                         limit, !chargingBlocked, safetyDrain, indicatorOK));
        // A failed indicator write makes the whole call fail even though charging itself is as
        // requested.
        return indicatorOK;
    }

    log_.line(safetyDrain
                  ? "Battery CLI maintain " + std::to_string(limit) + " --force-discharge (Safety Drain priority)..."
                  : "Battery CLI maintain " + std::to_string(limit) + "...");
    const bool started = startMaintainer(*tool, *user, limit, safetyDrain);
    bool verified = false;
    // A zero exit status is not taken as proof. The worker and the expected switches must both
    // show up within one second.
    if (started) verified = parts_.smc.pollUntil(1.0, [&] { return stateIsHealthy(expected); });
    bool indicatorOK = false;
    // A run that could not be verified leaves the old signature in place, so a new command still
    // counts as changed next time and is run again. The safety state is set to normal before the
    // record below is built, because that record includes its name.
    if (verified) {
        parts_.safety.enterNormal();
        parts_.ledger.setSignature(signature);
        indicatorOK = parts_.smc.writeIndicator(expected);
        if (indicatorOK) closeIncident();
    }
    const std::string status = indicatorOK ? "success" : "partial";
    // The first match wins, so an unverified run never claims a policy for the light. A verified
    // drain gives "off", a verified block at the limit gives "green", and allowed charging leaves
    // the light to the system.
    const char* policy = !verified         ? "unchanged_due_to_control_failure"
                         : safetyDrain     ? "off"
                         : chargingBlocked ? "green"
                                           : "system";
    const char* summary = safetyDrain ? "검증된 bundled battery CLI 경로로 외부 전원 유입을 즉시 차단했습니다."
                          : chargingBlocked ? "목표 충전량 이상이어서 충전을 차단했습니다."
                                            : "목표 충전량 아래여서 충전을 허용했습니다.";
    const std::string operation = safetyDrain ? "battery_cli_maintain_force_discharge" : "battery_cli_maintain";
    // The tool sets everything with one command, so the limit, charging and adapter fields all
    // carry the same read-back result. Only the indicator has a result of its own.
    parts_.ledger.remember({{"status", status},
                            {"fsm_state", parts_.safety.stateName()},
                            {"operation", operation},
                            {"target_limit", limit},
                            {"battery_percent", currentLevel},
                            {"charging_allowed", !chargingBlocked},
                            {"hold_charging_requested", request.holdCharging()},
                            {"safety_drain_active", safetyDrain},
                            {"battery_limit_write_ok", verified},
                            {"charging_write_ok", verified},
                            {"adapter_discharge_write_ok", verified},
                            {"charge_indicator_controlled", verified},
                            {"charge_indicator_write_ok", indicatorOK},
                            {"charge_indicator_policy", policy},
                            {"summary", summary}});
    log_.decision(safetyDrain ? "battery.cli_maintain_force_discharge" : "battery.cli_maintain",
                  request.force ? "battery_cli_forced" : "battery_cli",
                  {{"limit", limit},
                   {"current_level", currentLevel},
                   {"safety_drain", safetyDrain},
                   {"force", request.force},
                   {"hold_charging", request.holdCharging()}},
                  operation, status,
                  safetyDrain ? "Quillmar이 세이프티 드레인 최우선 규칙에 따라 battery maintain force-discharge 루프를 "
                                "시작했습니다."
                              : "Quillmar이 battery maintain 래퍼로 어댑터 방전 상태를 정리한 뒤 목표 충전량을 "
                                "유지합니다.");
    return verified && indicatorOK;
}

// Prepares the user's folder, stops the old workers and launches the new loop, in that order. True
// means only that the launching command exited with status 0; apply does the verification.
bool BatteryToolPath::startMaintainer(const std::string& tool, const std::string& user, int target,
                                      bool forceDischarge) {
    auto& processes = parts_.processes;
    const auto home = processes.homeFolder(user);
    if (!home) {
        log_.line("Command skipped: unable to resolve home directory for " + user);
        return false;
    }
    // The tool is never given a target outside 1 to 100: 0 becomes 1 and 120 becomes 100.
    std::vector<std::string> arguments{"maintain", std::to_string(std::clamp(target, 1, 100))};
    if (forceDischarge) arguments.emplace_back("--force-discharge");
    // Both commands run as the console user so that the folder and the log belong to that user; if
    // root created them, the tool could be unable to write there. Their results are not checked,
    // so a failure here does not stop the launch.
    processes.runShortCommand("/usr/bin/sudo", {"-H", "-u", user, "/bin/mkdir", "-p", *home + "/.battery"});
    processes.runShortCommand("/usr/bin/sudo", {"-H", "-u", user, "/usr/bin/touch", *home + "/.battery/battery.log"});
    // The old loop has to go before the new one starts, or two loops with different limits would
    // keep changing the same switches. This also happens when a test's runner takes the place of
    // the real command.
    processes.stopAllBatteryWorkers();
    if (hooks_.commandRunnerOverride)
        return runOverride(tool, arguments,
                           "배터리 유지 helper가 정상적으로 시작되지 않아 안전 재시도를 예약했습니다.");
    // The time limit covers the launching command, not the loop: maintain has to return while a
    // worker carries on, and stateIsHealthy looks for that worker afterwards.
    const auto result = processes.runBoundedProcess(
        "/usr/bin/sudo", joined({"-H", "-u", user, processes.resolvedToolPath(tool)}, arguments), std::nullopt,
        env_.helperTimeoutSeconds);
    if (result.succeeded()) {
        // Text on standard error is logged but does not turn a zero exit status into a failure.
        if (auto err = shared::asciiTrimmed(result.standardError); !err.empty())
            log_.line("battery maintain stderr: " + err);
        log_.line("Started battery maintain wrapper");
        return true;
    }
    switch (result.kind) {
        // An exit gets here only with a non-zero status or after a signal, and the reason tells
        // them apart: status 9 with reason 1 is an exit code, with reason 2 it is signal 9.
        case BoundedProcessResult::Kind::exited:
            log_.line("battery maintain exited with status " + std::to_string(result.status) + ", reason " +
                      std::to_string(result.reason) + ": " + result.standardError);
            parts_.incidents.record("ERR_BATTERY_HELPER_EXIT", kStartExitSummary);
            break;
        case BoundedProcessResult::Kind::timedOut:
            parts_.incidents.record("ERR_BATTERY_HELPER_TIMEOUT", kTimeoutSummary);
            break;
        case BoundedProcessResult::Kind::launchFailed:
            log_.line("Failed to start battery maintainer: " + result.launchError);
            parts_.incidents.record("ERR_BATTERY_HELPER_LAUNCH", kStartLaunchSummary);
            break;
    }
    // All three kinds of failure come through here. A helper that failed or was stopped may
    // already have left a worker behind, which would go on holding a limit that nobody verified.
    processes.cleanupBatteryWorkersAfterHelperFailure(home);
    return false;
}

// The test's runner answers only yes or no, so every failure is recorded under the exit code,
// never as a timeout or a failed launch.
bool BatteryToolPath::runOverride(const std::string& tool, const std::vector<std::string>& arguments,
                                  const char* failureSummary) {
    const bool ok = hooks_.commandRunnerOverride(tool, arguments);
    if (!ok) parts_.incidents.record("ERR_BATTERY_HELPER_EXIT", failureSummary);
    return ok;
}

// Runs a single command such as "maintain stop" or "adapter on". It looks up the console user
// itself because disable and restoreCharging do not, and unlike startMaintainer it leaves stopping
// the workers to its callers.
bool BatteryToolPath::runToolCommand(const std::string& tool, const std::vector<std::string>& arguments) {
    auto& processes = parts_.processes;
    const auto user = processes.consoleUser();
    if (!user || *user == "root") {
        log_.line("Command skipped: unable to resolve console user");
        return false;
    }
    if (hooks_.commandRunnerOverride)
        return runOverride(tool, arguments, "배터리 helper 명령이 실패해 안전 재시도를 예약했습니다.");
    auto result = processes.runBoundedProcess("/usr/bin/sudo",
                                              joined({"-H", "-u", *user, processes.resolvedToolPath(tool)}, arguments),
                                              std::nullopt, env_.helperTimeoutSeconds);
    // A failed launch has no standard error, so its launch error replaces this text below and one
    // logging step serves all outcomes.
    std::string errorText = result.standardError;
    switch (result.kind) {
        case BoundedProcessResult::Kind::exited:
            if (!result.succeeded()) {
                parts_.incidents.record("ERR_BATTERY_HELPER_EXIT",
                                        "배터리 helper가 비정상 종료되어 안전 재시도를 예약했습니다.");
            }
            break;
        case BoundedProcessResult::Kind::timedOut:
            parts_.incidents.record("ERR_BATTERY_HELPER_TIMEOUT", kTimeoutSummary);
            // Of the three outcomes only a timeout is cleaned up here, as a command cut off in the
            // middle may leave workers running.
            processes.cleanupBatteryWorkersAfterHelperFailure(processes.homeFolder(*user));
            break;
        case BoundedProcessResult::Kind::launchFailed:
            parts_.incidents.record("ERR_BATTERY_HELPER_LAUNCH",
                                    "배터리 helper를 시작하지 못해 안전 재시도를 예약했습니다.");
            errorText = result.launchError;
            break;
    }
    // Output is logged whether the command succeeded or not, and blank output leaves no line.
    if (auto out = shared::asciiTrimmed(result.standardOutput); !out.empty()) log_.line("battery stdout: " + out);
    if (auto err = shared::asciiTrimmed(errorText); !err.empty()) log_.line("battery stderr: " + err);
    if (result.succeeded()) return true;
    log_.line("battery helper command failed");
    return false;
}

// Ends the maintain loop and checks that the system's defaults are back. An unforced repeat only
// verifies; otherwise the tool is asked to stop, and the direct SMC restore takes over if it
// fails.
bool BatteryToolPath::disable(bool force) {
    if (replacementSMCInUse()) return false;
    const auto tool = installedBatteryPath();
    if (!tool) {
        log_.line("Battery CLI not found; cannot disable charge limit");
        return false;
    }
    auto& processes = parts_.processes;
    const auto home = processes.consoleUserHome();
    bool verifyOnly = false;
    if (!force) {
        // This must be read before the cleanup, which would otherwise remove the very workers it
        // looks for.
        const bool active = processes.hasActiveBatteryWorkers();
        processes.cleanupBatteryWorkersAfterHelperFailure(home);
        // Verifying alone is enough only when the last verified command was a stop and no worker
        // has turned up since. A worker found here means a loop was running again, so the stop
        // command is sent in full.
        verifyOnly = parts_.ledger.signature() == std::optional<std::string>("battery-cli:vanilla") && !active;
    } else {
        processes.cleanupBatteryWorkersAfterHelperFailure(home);
    }
    if (verifyOnly) {
        bool indicatorOK = false;
        if (parts_.smc.pollVanilla()) {
            indicatorOK = parts_.smc.writeIndicator(ChargeSwitches{});
            if (indicatorOK) closeIncident();
        }
        parts_.ledger.remember(ChargeLimiterLedger::verifiedDuplicateRecord(
            parts_.safety.stateName(), "battery_cli_stop_verified_duplicate", 100, true, false, indicatorOK));
        return indicatorOK;
    }

    // Said only when the tool runs: a check that finds the charge already at the system's
    // defaults comes every few seconds while no limit is wanted, and has nothing to report.
    log_.line("Battery CLI vanilla: maintain stop...");
    const bool toolOK = runToolCommand(*tool, {"maintain", "stop"});
    bool verified = false;
    bool commandOK = true;
    std::optional<SafetyRestoreResult> fallback;
    // A successful stop command is still checked against the hardware, whereas the fallback brings
    // its own verification with it.
    if (toolOK) {
        verified = parts_.smc.pollVanilla();
    } else {
        fallback = restoreVanillaDirectlyAfterHelperFailure(home);
        verified = fallback->physicalStateVerified;
        commandOK = fallback->commandOK;
    }
    bool indicatorOK = false;
    if (verified) {
        parts_.safety.enterNormal();
        // This text must stay equal to the one compared for verifyOnly above, or every unforced
        // stop would run the tool again.
        parts_.ledger.setSignature("battery-cli:vanilla");
        // Charging is back with the system, so a later decision inside the hysteresis band must
        // not start from an old block.
        parts_.hysteresis.allowCharging();
        if (toolOK) {
            indicatorOK = parts_.smc.writeIndicator(ChargeSwitches{});
            if (indicatorOK) closeIncident();
        } else {
            // The fallback has already written the indicator, so its result is taken over and the
            // light is not written twice.
            indicatorOK = fallback->chargeIndicatorWriteOK;  // the incident stays open
        }
    } else if (fallback) {
        indicatorOK = fallback->chargeIndicatorWriteOK;
    }
    // This can be true although the tool failed: if the direct restore is verified and the light
    // is written, the call succeeds, and the record shows the fallback was used.
    const bool success = verified && indicatorOK;
    const std::string status = success ? "success" : "partial";
    parts_.ledger.remember({{"status", status},
                            {"fsm_state", parts_.safety.stateName()},
                            {"operation", "battery_cli_stop"},
                            {"target_limit", 100},
                            {"charging_allowed", true},
                            {"safety_drain_active", false},
                            {"battery_cli_command_ok", toolOK},
                            {"direct_vanilla_fallback_used", !toolOK},
                            {"direct_vanilla_fallback_ok", fallback.has_value() && fallback->isComplete()},
                            {"physical_state_verified", verified},
                            {"battery_limit_write_ok", commandOK},
                            {"charging_write_ok", verified},
                            {"adapter_discharge_write_ok", verified},
                            {"charge_indicator_controlled", verified},
                            {"charge_indicator_write_ok", indicatorOK},
                            {"charge_indicator_policy", verified ? "system" : "unchanged_due_to_control_failure"}});
    log_.decision("battery.cli_vanilla", force ? "battery_cli_vanilla_forced" : "battery_cli_vanilla",
                  {{"force", force}},
                  toolOK ? "battery_cli_maintain_stop" : "battery_cli_failed_direct_vanilla_restore", status,
                  success ? "battery CLI 유지 루프 종료 후 기본 충전 상태와 표시등을 확인했습니다."
                          : "battery CLI 유지 루프 종료를 시도했지만 기본 충전 상태 또는 표시등 확인이 완료되지 "
                            "않았습니다.");
    return success;
}

SafetyRestoreResult BatteryToolPath::restoreVanillaDirectlyAfterHelperFailure(const std::optional<std::string>& home) {
    // The failed stop command may have left a loop alive, which could overwrite the values written
    // below.
    parts_.processes.cleanupBatteryWorkersAfterHelperFailure(home);
    SMCControlling& smc = parts_.smc.smc();
    // The three results are kept apart and joined afterwards, so all writes are tried even if the
    // first fails. Joined directly with &&, a failed limit write would leave charging off and the
    // adapter bypassed.
    const bool limitOK = smc.setBatteryChargeLimit(100);
    const bool chargingOK = smc.setChargingEnabled(true);
    const bool dischargeOK = smc.setAdapterDischargeEnabled(false);
    SafetyRestoreResult result;
    result.batteryLimitWriteOK = limitOK;
    result.commandOK = limitOK && chargingOK && dischargeOK;
    // The result goes back at the first stage that fails, with the later fields at their defaults.
    // The indicator is therefore never changed for a state that was not verified.
    if (!result.commandOK) return result;
    result.physicalStateVerified = parts_.smc.pollVanilla();
    if (!result.physicalStateVerified) return result;
    result.chargeIndicatorWriteOK = parts_.smc.writeIndicator(ChargeSwitches{});
    return result;
}

std::optional<SafetyRestoreResult> BatteryToolPath::restoreCharging() {
    // No value and a failed result mean different things to
    // ChargeLimiter::restoreChargingForSafetyState: no value sends it on to the SMC path, while a
    // result, even one left at its defaults for want of a tool, is final.
    if (hooks_.smcOverride) return std::nullopt;
    const auto tool = installedBatteryPath();
    SafetyRestoreResult result;
    if (!tool) return result;
    // A loop still running could switch the adapter or charging back after the commands below.
    parts_.processes.stopAllBatteryWorkers();
    // Both commands are run even if the first fails, so a failing adapter command does not keep
    // charging from being switched on.
    const bool adapterOK = runToolCommand(*tool, {"adapter", "on"});
    const bool chargingOK = runToolCommand(*tool, {"charging", "on"});
    result.commandOK = adapterOK && chargingOK;
    if (!result.commandOK) return result;
    result.physicalStateVerified = parts_.smc.pollVanilla();
    if (!result.physicalStateVerified) return result;
    result.chargeIndicatorWriteOK = parts_.smc.writeIndicator(ChargeSwitches{});
    if (!result.chargeIndicatorWriteOK) return result;
    closeIncident();
    return result;
}

// Records that no command was carried out, so every write field is false. ChargeLimiter calls it
// only when apply or disable failed without leaving a record of its own. The signature is not
// touched, so the last verified command stays known.
void BatteryToolPath::rememberUnavailable(const ChargeLimitRequest& request, int currentLevel) {
    const int limit = request.limit;
    const bool safetyDrain = request.safetyDrain();
    const bool holdCharging = request.holdCharging();
    parts_.ledger.remember(
        {{"status", "error"},
         {"fsm_state", parts_.safety.stateName()},
         {"operation", safetyDrain ? "battery_cli_adapter_off" : "battery_cli_unavailable"},
         {"target_limit", limit},
         {"battery_percent", currentLevel},
         {"charging_allowed", false},
         {"hold_charging_requested", holdCharging},
         {"safety_drain_active", safetyDrain},
         {"battery_limit_write_ok", false},
         {"charging_write_ok", false},
         {"adapter_discharge_write_ok", false},
         {"summary", "battery CLI를 찾지 못했거나 실행 사용자 해석에 실패해 배터리 명령을 적용하지 못했습니다."}});
    log_.decision("battery.cli_unavailable", "battery_cli_required",
                  {{"limit", limit},
                   {"current_level", currentLevel},
                   {"safety_drain", safetyDrain},
                   {"hold_charging", holdCharging}},
                  "no_direct_smc_fallback", "error",
                  "Quillmar은 물리 장비 배터리 제어에서 직접 SMC fallback을 사용하지 않고 battery CLI 실패를 그대로 "
                  "보고했습니다.");
}

}  // namespace quillmar::hardware
