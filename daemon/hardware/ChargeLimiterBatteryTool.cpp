// The battery tool path: the installed `battery` tool holds the charge, the SMC is only read
// to verify it (and written directly only to restore defaults when stopping the tool fails).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/hardware/SMCControlling.h"

namespace quillmar::hardware {
namespace {

// Text made only of spaces, tabs and line ends gives an empty string, which callers use to skip a
// log line. For "  ok\n", first is 2 and last is 3, so two characters from index 2 are kept: "ok".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The head is taken by value and extended, so the tail, which callers also hand to the command
// runner override, stays unchanged. {"-H", "-u", user, path} joined with {"maintain", "80"} gives
// the full argument list for sudo.
std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Summaries that go with the ERR_BATTERY_HELPER_* codes in recordHelperFailure. The timeout text
// is shared by the maintainer start and the one-shot commands; the other two belong to the start
// alone.
const char* kStartExitSummary = "배터리 유지 helper가 비정상 종료되어 안전 재시도를 예약했습니다.";
const char* kTimeoutSummary = "배터리 유지 helper가 제한시간 안에 응답하지 않아 종료하고 안전 재시도를 예약했습니다.";
const char* kStartLaunchSummary = "배터리 유지 helper를 시작하지 못해 안전 재시도를 예약했습니다.";

}  // namespace

// Maps a tool path to its place under the host root just before it is run. Logs and the command
// runner override keep the unmapped path.
std::string ChargeLimiter::resolvedToolPath(const std::string& tool) const {
    return env_.hostRoot.resolve(tool).string();
}

// Root runs this file as the console user and trusts what it does to the battery, so it is
// accepted only where nobody but root (the daemon's own user under a private host root) can
// have put or changed it: the file and every folder above it.
bool ChargeLimiter::toolIsTrusted(const std::string& macPath) const {
    // Canonicalising first resolves symbolic links, so the checks below look at the real file and
    // the folders that really hold it. A path that does not exist or cannot be resolved ends here
    // as not accepted.
    std::error_code error;
    const auto real = std::filesystem::canonical(env_.hostRoot.resolve(macPath), error);
    if (error) return false;
    auto ownerOK = [&](const struct stat& info) { return info.st_uid == 0 || info.st_uid == env_.trustedToolOwner; };
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !ownerOK(info)) return false;
    // Mode 0755 passes, 0775 fails on the group write bit, and 0644 fails because the owner cannot
    // execute it.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (info.st_mode & S_IXUSR) == 0) return false;
    // Climbs from the file's folder to the top. The parent of "/" is "/" itself, which ends the
    // loop, and because that test comes last the root folder is checked too.
    for (auto folder = real.parent_path();; folder = folder.parent_path()) {
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
        const bool writableByOthers = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // A root-owned sticky folder (/tmp) lets nobody rename or replace what others own.
        const bool stickyRootFolder = (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0;
        // Ownership is required of every folder, sticky or not; the sticky exception only excuses
        // the write bits. A root-owned folder with mode 1777 passes, while the same folder with
        // mode 0777 is refused.
        if (!ownerOK(info) || (writableByOthers && !stickyRootFolder)) return false;
        if (folder == folder.parent_path()) break;
    }
    return true;
}

// Returns the first candidate that is executable and passes toolIsTrusted, in list order. A
// refused candidate is logged and skipped, so a later one can still be chosen. An override is
// returned as it is, without either check. The result is the unmapped path, so it has to go
// through resolvedToolPath before it is run.
std::optional<std::string> ChargeLimiter::installedBatteryPath() {
    if (batteryCommandOverride) return batteryCommandOverride;
    for (const auto& candidate : batteryCandidates) {
        const auto resolved = env_.hostRoot.resolve(candidate);
        if (::access(resolved.c_str(), X_OK) != 0) continue;
        if (!toolIsTrusted(candidate)) {
            logLine("Battery CLI at " + candidate + " ignored: not root-owned or writable by others");
            continue;
        }
        return candidate;
    }
    return std::nullopt;
}

// The inner scope limits the lock to the reset, so persistHelperFailureIncident runs after it has
// been released. Callers in this code reach this only once the charge indicator write has
// succeeded.
void ChargeLimiter::clearIncident() {
    {
        std::lock_guard guard(lock);
        helperFailureIncident.active.reset();
    }
    persistHelperFailureIncident();
}

// Needs a live worker as well as matching hardware, because the right SMC values without a worker
// would not be maintained. An empty reading equals neither true nor false, so a failed read counts
// as unhealthy. With charging blocked and no drain, charging must read false and adapter discharge
// false.
bool ChargeLimiter::batteryCLIStateIsHealthy(bool chargingBlocked, bool safetyDrain) {
    if (batteryCLIStateOverride) return batteryCLIStateOverride(chargingBlocked, safetyDrain);
    if (!hasActiveBatteryWorkers()) return false;
    SMCControlling* smc = currentSMC();
    return smc && smc->readChargingEnabled() == std::optional<bool>(!chargingBlocked) &&
           smc->readAdapterDischargeEnabled() == std::optional<bool>(safetyDrain);
}

// Holds the limit by running the tool's maintain loop and then checking the result on the SMC.
// False covers two cases: an early return before anything is recorded, meaning this path could not
// be used, and a late one after a "partial" apply record, meaning the control or the indicator was
// not confirmed. A caller that must tell them apart cannot do so from the return value.
bool ChargeLimiter::applyBatteryCLIPath(int limit, int currentLevel, bool safetyDrain, bool force, bool holdCharging) {
    if (smcOverride && !forceBatteryCLIPathForTesting) return false;
    const auto tool = installedBatteryPath();
    if (!tool) return false;
    // The tool runs through sudo as the logged-in user and keeps its files in that user's home, so
    // without a console user, or with root as one, nothing is started.
    const auto user = consoleUser();
    if (!user || *user == "root") {
        logLine("Battery CLI skipped: unable to resolve console user");
        return false;
    }
    // Reaching the limit already blocks charging: with a limit of 80, level 79 allows it and level
    // 80 blocks it. A drain or a hold request blocks it at any level.
    const bool chargingBlocked = safetyDrain || holdCharging || limit <= currentLevel;
    // A limit of 80 with a drain gives "battery-cli:maintain:80:force-discharge". The level and
    // the hold request are not part of the signature, so a change in them does not count as a new
    // command; it shows up through the health check, which compares against the freshly computed
    // chargingBlocked.
    const std::string signature =
        "battery-cli:maintain:" + std::to_string(limit) + (safetyDrain ? ":force-discharge" : "");
    const bool changed = readSignature() != std::optional<std::string>(signature);

    // A matching signature alone is not enough to skip the restart, since the worker may have died
    // or the hardware state changed since then. When this shortcut is taken only the indicator is
    // written again, and if that fails the result is "partial" and false without restarting the
    // maintainer.
    if (!force && !changed && batteryCLIStateIsHealthy(chargingBlocked, safetyDrain)) {
        const bool indicatorOK = applyChargeIndicator(safetyDrain, chargingBlocked);
        if (indicatorOK) clearIncident();
        rememberApply({{"status", indicatorOK ? "success" : "partial"},
                       {"fsm_state", rawValue(state)},
                       {"operation", "battery_cli_verified_duplicate"},
                       {"target_limit", limit},
                       {"charging_allowed", !chargingBlocked},
                       {"safety_drain_active", safetyDrain},
                       {"charge_indicator_write_ok", indicatorOK}});
        return indicatorOK;
    }

    logLine(safetyDrain
                ? "Battery CLI maintain " + std::to_string(limit) + " --force-discharge (Safety Drain priority)..."
                : "Battery CLI maintain " + std::to_string(limit) + "...");
    const bool started = startBatteryMaintainer(*tool, *user, limit, safetyDrain);
    bool verified = false;
    if (started) {
        // A successful start only means the wrapper exited cleanly. The worker and the SMC values
        // may follow a little later, so they are polled, with the same conditions as
        // batteryCLIStateIsHealthy.
        verified = pollUntil(1.0, [&] {
            if (batteryCLIStateOverride) return batteryCLIStateOverride(chargingBlocked, safetyDrain);
            if (!hasActiveBatteryWorkers()) return false;
            SMCControlling* smc = currentSMC();
            return smc && smc->readChargingEnabled() == std::optional<bool>(!chargingBlocked) &&
                   smc->readAdapterDischargeEnabled() == std::optional<bool>(safetyDrain);
        });
    }
    bool indicatorOK = false;
    // The signature is stored only after verification. An unconfirmed start therefore cannot make
    // the next call believe that this command is already in force. The state change also has to
    // come before the apply record, which reads the state for fsm_state.
    if (verified) {
        enterNormalState();
        writeSignature(signature);
        indicatorOK = applyChargeIndicator(safetyDrain, chargingBlocked);
        if (indicatorOK) clearIncident();
    }
    // indicatorOK can become true only inside the verified branch, so "success" implies that both
    // the control and the indicator were confirmed.
    const std::string status = indicatorOK ? "success" : "partial";
    // Failure is tested first, because the indicator is not touched unless the control was
    // verified. After that the drain wins over the plain block, which it also implies.
    const char* policy = !verified         ? "unchanged_due_to_control_failure"
                         : safetyDrain     ? "off"
                         : chargingBlocked ? "green"
                                           : "system";
    const char* summary = safetyDrain ? "검증된 bundled battery CLI 경로로 외부 전원 유입을 즉시 차단했습니다."
                          : chargingBlocked ? "목표 충전량 이상이어서 충전을 차단했습니다."
                                            : "목표 충전량 아래여서 충전을 허용했습니다.";
    const std::string operation = safetyDrain ? "battery_cli_maintain_force_discharge" : "battery_cli_maintain";
    rememberApply({{"status", status},
                   {"fsm_state", rawValue(state)},
                   {"operation", operation},
                   {"target_limit", limit},
                   {"battery_percent", currentLevel},
                   {"charging_allowed", !chargingBlocked},
                   {"hold_charging_requested", holdCharging},
                   {"safety_drain_active", safetyDrain},
                   {"battery_limit_write_ok", verified},
                   {"charging_write_ok", verified},
                   {"adapter_discharge_write_ok", verified},
                   {"charge_indicator_controlled", verified},
                   {"charge_indicator_write_ok", indicatorOK},
                   {"charge_indicator_policy", policy},
                   {"summary", summary}});
    recordDecision(safetyDrain ? "battery.cli_maintain_force_discharge" : "battery.cli_maintain",
                   force ? "battery_cli_forced" : "battery_cli",
                   {{"limit", limit},
                    {"current_level", currentLevel},
                    {"safety_drain", safetyDrain},
                    {"force", force},
                    {"hold_charging", holdCharging}},
                   operation, status,
                   safetyDrain
                       ? "Quillmar이 세이프티 드레인 최우선 규칙에 따라 battery maintain force-discharge 루프를 "
                         "시작했습니다."
                       : "Quillmar이 battery maintain 래퍼로 어댑터 방전 상태를 정리한 뒤 목표 충전량을 "
                         "유지합니다.");
    return verified && indicatorOK;
}

// Replaces whatever maintainer is running with one for this target. True means the wrapper started
// cleanly, not that the battery has reached the wanted state; the caller verifies that.
bool ChargeLimiter::startBatteryMaintainer(const std::string& batteryCmd, const std::string& user, int target,
                                           bool forceDischarge) {
    const auto home = homeFolder(user);
    if (!home) {
        logLine("Command skipped: unable to resolve home directory for " + user);
        return false;
    }
    // Keeps the argument a percentage from 1 to 100: a target of 0 is passed as 1, and 130 as 100.
    std::vector<std::string> arguments{"maintain", std::to_string(std::clamp(target, 1, 100))};
    if (forceDischarge) arguments.emplace_back("--force-discharge");
    // The folder and log file are created as the user, because made by root they would belong to
    // root and the tool, running as that user, could be unable to write its log. The results are
    // not checked.
    runShortCommand("/usr/bin/sudo", {"-H", "-u", user, "/bin/mkdir", "-p", *home + "/.battery"});
    runShortCommand("/usr/bin/sudo", {"-H", "-u", user, "/usr/bin/touch", *home + "/.battery/battery.log"});
    // Old workers have to go before the new start, or two loops with different limits could work
    // against each other.
    stopAllBatteryWorkers();
    // The override receives the unmapped tool path and the bare arguments, without the sudo part.
    // Its failure is recorded as a helper failure, but no worker cleanup follows.
    if (commandRunnerOverride) {
        const bool ok = commandRunnerOverride(batteryCmd, arguments);
        if (!ok) {
            recordHelperFailure("ERR_BATTERY_HELPER_EXIT",
                                "배터리 유지 helper가 정상적으로 시작되지 않아 안전 재시도를 예약했습니다.");
        }
        return ok;
    }
    // Smoke mode never launches the real tool. The false result leads the caller to a "partial"
    // record with the indicator left unchanged.
    if (smokeMode()) return false;
    const auto result =
        runBoundedProcess("/usr/bin/sudo", joined({"-H", "-u", user, resolvedToolPath(batteryCmd)}, arguments),
                          std::nullopt, batteryHelperTimeout);
    // Error output is logged even after a clean exit, since the tool may print warnings there;
    // blank output is dropped.
    if (result.succeeded()) {
        if (auto err = trimmed(result.standardError); !err.empty()) logLine("battery maintain stderr: " + err);
        logLine("Started battery maintain wrapper");
        return true;
    }
    // Success has already returned, so "exited" here means a failed exit. Each kind has its own
    // error code, and all of them go on to the cleanup below.
    switch (result.kind) {
        case BoundedProcessResult::Kind::exited:
            logLine("battery maintain exited with status " + std::to_string(result.status) + ", reason " +
                    std::to_string(result.reason) + ": " + result.standardError);
            recordHelperFailure("ERR_BATTERY_HELPER_EXIT", kStartExitSummary);
            break;
        case BoundedProcessResult::Kind::timedOut:
            recordHelperFailure("ERR_BATTERY_HELPER_TIMEOUT", kTimeoutSummary);
            break;
        case BoundedProcessResult::Kind::launchFailed:
            logLine("Failed to start battery maintainer: " + result.launchError);
            recordHelperFailure("ERR_BATTERY_HELPER_LAUNCH", kStartLaunchSummary);
            break;
    }
    // A wrapper that failed or was cut off at the timeout may have left workers behind, so they
    // are cleared before the failure is reported.
    cleanupBatteryWorkersAfterHelperFailure(home);
    return false;
}

// Runs one short tool command as the console user and reports whether it succeeded. Failures of
// the command are recorded as helper failures, but a missing or root console user is only logged.
// Of the failure kinds only a timeout cleans up workers here; after the others that is left to the
// caller.
bool ChargeLimiter::runBatteryCommand(const std::string& tool, const std::vector<std::string>& arguments) {
    const auto user = consoleUser();
    if (!user || *user == "root") {
        logLine("Command skipped: unable to resolve console user");
        return false;
    }
    if (commandRunnerOverride) {
        const bool ok = commandRunnerOverride(tool, arguments);
        if (!ok)
            recordHelperFailure("ERR_BATTERY_HELPER_EXIT", "배터리 helper 명령이 실패해 안전 재시도를 예약했습니다.");
        return ok;
    }
    if (smokeMode()) return false;
    auto result = runBoundedProcess("/usr/bin/sudo", joined({"-H", "-u", *user, resolvedToolPath(tool)}, arguments),
                                    std::nullopt, batteryHelperTimeout);
    std::string errorText = result.standardError;
    switch (result.kind) {
        case BoundedProcessResult::Kind::exited:
            if (!result.succeeded()) {
                recordHelperFailure("ERR_BATTERY_HELPER_EXIT",
                                    "배터리 helper가 비정상 종료되어 안전 재시도를 예약했습니다.");
            }
            break;
        case BoundedProcessResult::Kind::timedOut:
            recordHelperFailure("ERR_BATTERY_HELPER_TIMEOUT", kTimeoutSummary);
            cleanupBatteryWorkersAfterHelperFailure(homeFolder(*user));
            break;
        case BoundedProcessResult::Kind::launchFailed:
            recordHelperFailure("ERR_BATTERY_HELPER_LAUNCH",
                                "배터리 helper를 시작하지 못해 안전 재시도를 예약했습니다.");
            // A process that never started has no error output of its own, so the launch error
            // takes its place in the log line below.
            errorText = result.launchError;
            break;
    }
    if (auto out = trimmed(result.standardOutput); !out.empty()) logLine("battery stdout: " + out);
    if (auto err = trimmed(errorText); !err.empty()) logLine("battery stderr: " + err);
    if (result.succeeded()) return true;
    logLine("battery helper command failed");
    return false;
}

// Returns charging to the system. The tool is asked to stop its loop; if that command fails, the
// defaults are written straight to the SMC instead. True requires both the verified default state
// and a successful indicator write, whichever way was taken.
bool ChargeLimiter::disableBatteryCLIPath(bool force) {
    if (smcOverride && !forceBatteryCLIPathForTesting) return false;
    const auto tool = installedBatteryPath();
    if (!tool) {
        logLine("Battery CLI not found; cannot disable charge limit");
        return false;
    }
    logLine("Battery CLI vanilla: maintain stop...");
    const auto home = consoleUserHome();
    bool verifyOnly = false;
    if (!force) {
        // Read before the cleanup, because afterwards it could no longer tell whether a worker had
        // been running at the time of the call.
        const bool active = hasActiveBatteryWorkers();
        cleanupBatteryWorkersAfterHelperFailure(home);
        // The stop command is skipped only if the last confirmed command was already the vanilla
        // one and no worker was found. One leftover worker is enough to send the stop again, and a
        // forced call sends it in any case.
        verifyOnly = readSignature() == std::optional<std::string>("battery-cli:vanilla") && !active;
    } else {
        cleanupBatteryWorkersAfterHelperFailure(home);
    }
    if (verifyOnly) {
        bool indicatorOK = false;
        // No tool command is run on this path. The poll still checks the real state, so a stored
        // signature by itself never yields "success".
        if (vanillaPoll()) {
            indicatorOK = applyChargeIndicator(false, false);
            if (indicatorOK) clearIncident();
        }
        rememberApply({{"status", indicatorOK ? "success" : "partial"},
                       {"fsm_state", rawValue(state)},
                       {"operation", "battery_cli_stop_verified_duplicate"},
                       {"target_limit", 100},
                       {"charging_allowed", true},
                       {"safety_drain_active", false},
                       {"charge_indicator_write_ok", indicatorOK}});
        return indicatorOK;
    }

    const bool toolOK = runBatteryCommand(*tool, {"maintain", "stop"});
    bool verified = false;
    bool commandOK = true;
    std::optional<SafetyRestoreResult> fallback;
    if (toolOK) {
        verified = vanillaPoll();
    } else {
        // The fallback does its own writes, polling and indicator update, so its results are
        // copied here instead of repeating those steps.
        fallback = restoreVanillaDirectlyAfterHelperFailure(home);
        verified = fallback->physicalStateVerified;
        commandOK = fallback->commandOK;
    }
    bool indicatorOK = false;
    if (verified) {
        enterNormalState();
        // As when starting, the signature is kept only for a verified state. It is the string that
        // the duplicate test above compares with on the next call. The charge decision is set to
        // true because charging is now allowed.
        writeSignature("battery-cli:vanilla");
        lastChargeDecision = true;
        if (toolOK) {
            indicatorOK = applyChargeIndicator(false, false);
            if (indicatorOK) clearIncident();
        } else {
            // The restore has already written the indicator, so its result is reused rather than
            // writing a second time.
            indicatorOK = fallback->chargeIndicatorWriteOK;  // the incident stays open
        }
    } else if (fallback) {
        indicatorOK = fallback->chargeIndicatorWriteOK;
    }
    const bool success = verified && indicatorOK;
    const std::string status = success ? "success" : "partial";
    rememberApply({{"status", status},
                   {"fsm_state", rawValue(state)},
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
    recordDecision("battery.cli_vanilla", force ? "battery_cli_vanilla_forced" : "battery_cli_vanilla",
                   {{"force", force}},
                   toolOK ? "battery_cli_maintain_stop" : "battery_cli_failed_direct_vanilla_restore", status,
                   success ? "battery CLI 유지 루프 종료 후 기본 충전 상태와 표시등을 확인했습니다."
                           : "battery CLI 유지 루프 종료를 시도했지만 기본 충전 상태 또는 표시등 확인이 완료되지 "
                             "않았습니다.");
    return success;
}

// Restores the defaults without the tool: limit 100, charging on, adapter discharge off. Workers
// are cleaned up first so that a surviving loop does not undo the writes. Each stage needs the one
// before it, so the poll runs only after three successful writes and the indicator is set only
// after a good poll.
SafetyRestoreResult ChargeLimiter::restoreVanillaDirectlyAfterHelperFailure(const std::optional<std::string>& home) {
    cleanupBatteryWorkersAfterHelperFailure(home);
    SMCControlling* smc = currentSMC();
    // The three writes are separate statements, so a failed limit write does not keep charging
    // from being enabled or the discharge from being turned off. Without an SMC all three results
    // are false.
    const bool limitOK = smc && smc->setBatteryChargeLimit(100);
    const bool chargingOK = smc && smc->setChargingEnabled(true);
    const bool dischargeOK = smc && smc->setAdapterDischargeEnabled(false);
    SafetyRestoreResult result;
    result.batteryLimitWriteOK = limitOK;
    result.commandOK = limitOK && chargingOK && dischargeOK;
    if (!result.commandOK) return result;
    result.physicalStateVerified = vanillaPoll();
    if (!result.physicalStateVerified) return result;
    result.chargeIndicatorWriteOK = applyChargeIndicator(false, false);
    return result;
}

// An empty optional means this path does not apply because the SMC is replaced, while a result
// without commandOK means the path applied but failed, for example because no tool is installed.
// The caller can use the difference to choose another way.
std::optional<SafetyRestoreResult> ChargeLimiter::restoreChargingWithBatteryCLI() {
    if (smcOverride) return std::nullopt;
    const auto tool = installedBatteryPath();
    SafetyRestoreResult result;
    if (!tool) return result;
    stopAllBatteryWorkers();
    // Both commands are sent even if the first one fails, so charging is still switched on when
    // the adapter command goes wrong.
    const bool adapterOK = runBatteryCommand(*tool, {"adapter", "on"});
    const bool chargingOK = runBatteryCommand(*tool, {"charging", "on"});
    result.commandOK = adapterOK && chargingOK;
    if (!result.commandOK) return result;
    result.physicalStateVerified = vanillaPoll();
    if (!result.physicalStateVerified) return result;
    result.chargeIndicatorWriteOK = applyChargeIndicator(false, false);
    if (!result.chargeIndicatorWriteOK) return result;
    // The open incident is closed only at the very end, after commands, physical state and
    // indicator have all been confirmed; each earlier return leaves it open.
    clearIncident();
    return result;
}

// Only reports: it publishes an error record and a decision, and sends nothing to the tool or the
// SMC, so the three write flags are false. A drain request is recorded as
// "battery_cli_adapter_off" and any other as "battery_cli_unavailable", which keeps a drain that
// could not be applied recognisable.
void ChargeLimiter::rememberBatteryCLIUnavailable(int limit, int currentLevel, bool safetyDrain, bool holdCharging) {
    rememberApply(
        {{"status", "error"},
         {"fsm_state", rawValue(state)},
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
    recordDecision("battery.cli_unavailable", "battery_cli_required",
                   {{"limit", limit},
                    {"current_level", currentLevel},
                    {"safety_drain", safetyDrain},
                    {"hold_charging", holdCharging}},
                   "no_direct_smc_fallback", "error",
                   "Quillmar은 물리 장비 배터리 제어에서 직접 SMC fallback을 사용하지 않고 battery CLI 실패를 그대로 "
                   "보고했습니다.");
}

}  // namespace quillmar::hardware
