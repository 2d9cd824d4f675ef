/*
 * Turns each typed call into a JSON request, sends it, and narrows the reply to the shape the
 * caller asked for. A request starts from one helper that sets the command name; setters then add
 * their fields by key, leaving out optional values that were not given. From there it goes through
 * the blocking send methods, and the answer comes back as a plain yes or no, as a reply kept only
 * when its status is ok, as the raw reply, or decoded into a result type. Nothing here keeps state
 * between calls, so the order of exchanges is decided by the lanes behind those send methods.
 */
#include <algorithm>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonFields.h"
#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {
namespace {

namespace DaemonCommand = shared::DaemonCommand;
namespace DaemonField = shared::DaemonField;

// Callers add their fields to the returned object by assignment, so it must be a JSON object from
// the start.
nlohmann::json command(const char* name) {
    // Both pairs of braces matter: the inner pair is one key and its value, which makes an object.
    // With a single pair, the library would read two strings as a two-element array, and adding a
    // field by key afterwards would throw.
    return nlohmann::json{{DaemonField::command, name}};
}

// Keeps the points in the curve's own order. Points of 50 degrees at 30 percent and 70 degrees at
// 60 percent become two objects, the 50-degree one first.
nlohmann::json encodePoints(const fancurve::FanCurveSettings& curve) {
    // Created as an array explicitly so that a curve without points is sent as an empty list; a
    // default JSON value would stay null when the loop adds nothing.
    nlohmann::json points = nlohmann::json::array();
    for (const auto& point : curve.points)
        points.push_back(
            {{DaemonField::pointTemperature, point.temperature}, {DaemonField::pointFan, point.fanPercent}});
    return points;
}

// The state of an accepted disk-eject reply that carries a Boolean "suppressed".
std::optional<DiskEjectWarningState> diskEjectState(const DaemonClient::OptionalReply& reply) {
    // This check also covers an absent reply, so the dereferences below are reached only with a
    // reply in hand.
    if (!shared::ReplyFields::isOk(reply)) return std::nullopt;
    auto suppressed = shared::ReplyFields::boolean(*reply, DaemonField::suppressed);
    if (!suppressed) return std::nullopt;
    // The suppressed flag is required, but a missing restart flag is not an error: it is read as
    // true, so the state reports that a restart is needed unless the daemon says otherwise.
    return DiskEjectWarningState{*suppressed, shared::ReplyFields::boolean(*reply, "restart_required").value_or(true)};
}

}  // namespace

// False covers both a refusal and no reply at all. A caller that must tell them apart, or show the
// daemon's error code, needs a method that returns the reply.
bool DaemonClient::sendForStatus(const nlohmann::json& request) {
    return shared::ReplyFields::isOk(sendCommand(request));
}

// A refusal becomes an empty result just like a lost exchange, so its error code is dropped here.
// Methods whose callers need that code use sendCommand directly.
DaemonClient::OptionalReply DaemonClient::sendForOkReply(const nlohmann::json& request) {
    auto reply = sendCommand(request);
    if (!shared::ReplyFields::isOk(reply)) return std::nullopt;
    return reply;
}

std::optional<DaemonStatus> DaemonClient::getStatus() {
    auto reply = sendCommand(command(DaemonCommand::getStatus));
    if (!reply) return std::nullopt;
    // The reply's status is not checked first, unlike in the read-backs that go through
    // sendForOkReply; any reply that came is handed to the decoder.
    return DaemonStatus::fromReply(*reply);
}

// Yields either a state or an error text, never both. No reply gives "daemon_unavailable"; a
// refusal gives the daemon's own code; an accepted reply with neither a suppressed flag nor a code
// gives "invalid_readback".
DiskEjectWarningReadback DaemonClient::decodeDiskEjectWarningReadback(const OptionalReply& reply) {
    // Must come first, because the last return dereferences the reply.
    if (!reply) return {std::nullopt, "daemon_unavailable"};
    if (auto state = diskEjectState(reply)) return {state, std::nullopt};
    return {std::nullopt, shared::ReplyFields::text(*reply, DaemonField::code).value_or("invalid_readback")};
}

DiskEjectWarningReadback DaemonClient::getDiskEjectWarningReadback() {
    return decodeDiskEjectWarningReadback(sendCommand(command(DaemonCommand::getDiskEjectWarningState)));
}

std::optional<DiskEjectWarningState> DaemonClient::setDiskEjectWarningSuppressed(bool suppressed) {
    auto request = command(DaemonCommand::setDiskEjectWarningSuppressed);
    request[DaemonField::suppressed] = suppressed;
    // The state returned is the one in the daemon's reply, not an echo of the argument. It is
    // empty when there is no reply, on a refusal, and when an accepted reply lacks the flag.
    return diskEjectState(sendCommand(request));
}

// The index and the mode text are passed on unchanged, so accepting or refusing them is left to
// the daemon.
bool DaemonClient::setFanMode(std::int64_t index, const std::string& mode) {
    auto request = command(DaemonCommand::setFanMode);
    request[DaemonField::fanIndex] = index;
    request[DaemonField::mode] = mode;
    return sendForStatus(request);
}

bool DaemonClient::setFanRPM(std::int64_t index, std::int64_t rpm) {
    auto request = command(DaemonCommand::setFanRPM);
    request[DaemonField::fanIndex] = index;
    request[DaemonField::fanRPM] = rpm;
    return sendForStatus(request);
}

bool DaemonClient::setChargeLimit(std::int64_t limit) {
    auto request = command(DaemonCommand::setChargeLimit);
    request[DaemonField::limit] = limit;
    return sendForStatus(request);
}

DaemonClient::OptionalReply DaemonClient::setBatteryConfigResponse(
    bool enabled, std::int64_t limit, bool chargeProtector, std::int64_t drop, bool heat, double maxTemp,
    bool safetyDrain, const std::string& safetyDrainTargetMode, std::optional<std::int64_t> safetyDrainTargetPercent) {
    auto request = command(DaemonCommand::setBatteryConfig);
    request[DaemonField::enabled] = enabled;
    request[DaemonField::limit] = limit;
    request[DaemonField::chargeProtector] = chargeProtector;
    request[DaemonField::drop] = drop;
    request[DaemonField::heatProtection] = heat;
    request[DaemonField::maxTemperature] = maxTemp;
    request[DaemonField::safetyDrain] = safetyDrain;
    request[DaemonField::safetyDrainTargetMode] = safetyDrainTargetMode;
    // Without a percentage the key is left out altogether rather than sent as null.
    if (safetyDrainTargetPercent) request[DaemonField::safetyDrainTargetPercent] = *safetyDrainTargetPercent;
    return sendCommand(request);
}

bool DaemonClient::sendAppHeartbeat() {
    return sendForStatus(command(DaemonCommand::appHeartbeat));
}

DaemonClient::OptionalReply DaemonClient::sendAppHeartbeatResponse() {
    return sendCommand(command(DaemonCommand::appHeartbeat));
}

// Returns the reply whatever its status, so the caller can read why a request was refused; the
// release below reports only success or failure.
DaemonClient::OptionalReply DaemonClient::acquireDebugRuntime() {
    return sendCommand(command(DaemonCommand::acquireDebugRuntime));
}

bool DaemonClient::releaseDebugRuntime() {
    return sendForStatus(command(DaemonCommand::releaseDebugRuntime));
}

DaemonClient::OptionalReply DaemonClient::getRuntimeOwnership() {
    return sendForOkReply(command(DaemonCommand::getRuntimeOwnership));
}

DaemonClient::OptionalReply DaemonClient::getUserSettingsState() {
    return sendForOkReply(command(DaemonCommand::getUserSettingsState));
}

bool DaemonClient::reloadUserSettings() {
    return sendForStatus(command(DaemonCommand::reloadUserSettings));
}

DaemonClient::OptionalReply DaemonClient::reloadUserSettingsResponse() {
    return sendCommand(command(DaemonCommand::reloadUserSettings));
}

bool DaemonClient::resetToVanilla() {
    return sendForStatus(command(DaemonCommand::resetToVanilla));
}

DaemonClient::OptionalReply DaemonClient::getSystemSnapshot() {
    return sendForOkReply(command(DaemonCommand::getSystemSnapshot));
}

DaemonClient::OptionalReply DaemonClient::getHardwareProfile() {
    return sendForOkReply(command(DaemonCommand::getHardwareProfile));
}

DaemonClient::OptionalReply DaemonClient::getPowerPolicyState() {
    return sendForOkReply(command(DaemonCommand::getPowerPolicyState));
}

DaemonClient::OptionalReply DaemonClient::getPowerPolicyStateReply() {
    return sendCommand(command(DaemonCommand::getPowerPolicyState));
}

DaemonClient::OptionalReply DaemonClient::getPowerSourceInfo() {
    return sendForOkReply(command(DaemonCommand::getPowerSourceInfo));
}

// The path does more than name the file: the wait for the reply grows with the size of that
// package. By the rule given for timeoutForCommand, a 100 MiB package gets 30 + 25 = 55 seconds,
// and the caller is blocked for up to that long.
DaemonClient::OptionalReply DaemonClient::verifyUpdatePackage(const std::string& pkgPath,
                                                              const std::string& expectedSHA256,
                                                              const std::string& expectedVersion,
                                                              const std::string& expectedBundleVersion) {
    auto request = command(DaemonCommand::verifyUpdatePackage);
    request[DaemonField::packagePath] = pkgPath;
    request[DaemonField::expectedSHA256] = expectedSHA256;
    request[DaemonField::expectedVersion] = expectedVersion;
    request[DaemonField::expectedBundleVersion] = expectedBundleVersion;
    return sendForOkReply(request);
}

// Folds three cases into an empty result: the request never left, it was sent but not answered, or
// it was refused. After a time-out the installation may still be running, so a caller that might
// retry should use the outcome variant and look at requestSent.
DaemonClient::OptionalReply DaemonClient::installUserInitiatedUpdatePackage(const std::string& pkgPath,
                                                                            const std::string& expectedSHA256,
                                                                            const std::string& expectedVersion,
                                                                            const std::string& expectedBundleVersion) {
    auto outcome =
        installUserInitiatedUpdatePackageOutcome(pkgPath, expectedSHA256, expectedVersion, expectedBundleVersion);
    if (!shared::ReplyFields::isOk(outcome.reply)) return std::nullopt;
    return outcome.reply;
}

DaemonClient::CommandOutcome DaemonClient::installUserInitiatedUpdatePackageOutcome(
    const std::string& pkgPath, const std::string& expectedSHA256, const std::string& expectedVersion,
    const std::string& expectedBundleVersion) {
    auto request = command(DaemonCommand::installUpdatePackage);
    request[DaemonField::packagePath] = pkgPath;
    request[DaemonField::expectedSHA256] = expectedSHA256;
    request[DaemonField::expectedVersion] = expectedVersion;
    request[DaemonField::expectedBundleVersion] = expectedBundleVersion;
    // Set unconditionally, so calling this method is itself the statement that the user agreed.
    // Callers must have obtained that consent beforehand.
    request[DaemonField::userConfirmed] = true;
    return sendCommandOutcome(request);
}

DaemonClient::OptionalReply DaemonClient::getUpdateInstallationState() {
    // A refusal leads to the status file just as a missing reply does. The caller gets the same
    // type from both sources and is not told which one answered.
    if (auto reply = sendForOkReply(command(DaemonCommand::getUpdateInstallationState))) return reply;
    return readTrustedUpdateInstallationStatus();
}

bool DaemonClient::acknowledgeUpdateAppRelaunch(const std::string& transactionID) {
    auto request = command(DaemonCommand::ackUpdateAppRelaunch);
    request[DaemonField::transactionID] = transactionID;
    return sendForStatus(request);
}

DaemonClient::OptionalReply DaemonClient::getEvidenceEvents(std::int64_t limit,
                                                            const std::optional<std::string>& policyPrefix) {
    auto request = command(DaemonCommand::getEvidenceEvents);
    request[DaemonField::limit] = limit;
    // An empty prefix counts as no prefix, and the key is then left out.
    if (policyPrefix && !policyPrefix->empty()) request[DaemonField::policyPrefix] = *policyPrefix;
    return sendForOkReply(request);
}

// The replies are matched to the requests by position alone, so the list below and the indexes
// further down must change together. A new request placed before the optional one would shift the
// event log away from index 4.
DaemonClient::Readback DaemonClient::getReadback(std::optional<std::int64_t> evidenceLimit) {
    std::vector<nlohmann::json> requests{command(DaemonCommand::getStatus), command(DaemonCommand::getHardwareProfile),
                                         command(DaemonCommand::getSystemSnapshot),
                                         command(DaemonCommand::getPowerPolicyState)};
    if (evidenceLimit) {
        auto request = command(DaemonCommand::getEvidenceEvents);
        request[DaemonField::limit] = *evidenceLimit;
        requests.push_back(std::move(request));
    }
    auto replies = sendCommands(requests);
    // Applies the same filter as sendForOkReply, but moves the reply out of its slot instead of
    // copying the JSON tree. A slot must therefore not be read again after it has passed through
    // here.
    const auto okOnly = [](OptionalReply& reply) {
        return shared::ReplyFields::isOk(reply) ? std::move(reply) : std::nullopt;
    };
    Readback readback;
    if (replies[0]) readback.status = DaemonStatus::fromReply(*replies[0]);
    readback.hardwareProfile = okOnly(replies[1]);
    readback.systemSnapshot = okOnly(replies[2]);
    // Not filtered by status, to match getPowerPolicyStateReply; the caller has to check the
    // status itself.
    readback.powerPolicyStateReply = std::move(replies[3]);
    // Index 4 exists only when the fifth request was added, so this condition must stay the same
    // as the one above.
    if (evidenceLimit) readback.evidenceEvents = okOnly(replies[4]);
    return readback;
}

DaemonClient::OptionalReply DaemonClient::getDiagnosticEvents(std::int64_t limit) {
    auto request = command(DaemonCommand::getDiagnosticEvents);
    request[DaemonField::limit] = limit;
    return sendForOkReply(request);
}

bool DaemonClient::requestOneTimeFullCharge(std::optional<std::int64_t> restoreLimit) {
    auto request = command(DaemonCommand::requestOneTimeFullCharge);
    // Without a limit the request does not say what to restore.
    if (restoreLimit) request[DaemonField::restoreLimit] = *restoreLimit;
    return sendForStatus(request);
}

bool DaemonClient::setCloudAlertSettings(bool enabled, const std::string& userID, const std::string& webhookURL,
                                         std::int64_t intervalSeconds) {
    return shared::ReplyFields::isOk(setCloudAlertSettingsResponse(enabled, userID, webhookURL, intervalSeconds));
}

// All four values go out on each call, also when enabled is false, so a caller that only switches
// alerts off still supplies the rest.
DaemonClient::OptionalReply DaemonClient::setCloudAlertSettingsResponse(bool enabled, const std::string& userID,
                                                                        const std::string& webhookURL,
                                                                        std::int64_t intervalSeconds) {
    auto request = command(DaemonCommand::setCloudAlertSettings);
    request[DaemonField::enabled] = enabled;
    request[DaemonField::userID] = userID;
    request[DaemonField::webhookURL] = webhookURL;
    request[DaemonField::intervalSeconds] = intervalSeconds;
    return sendCommand(request);
}

DaemonClient::OptionalReply DaemonClient::getCloudAlertSettings() {
    return sendForOkReply(command(DaemonCommand::getCloudAlertSettings));
}

bool DaemonClient::clearCloudAlertSettings() {
    return sendForStatus(command(DaemonCommand::clearCloudAlertSettings));
}

// Derives four targets from one temperature. This request has no enabled field: switching off is
// expressed by an empty targets object, which is why that object is set before the check.
bool DaemonClient::setSmartTargetConfig(bool enabled, double targetTemperature, double memoryPressureBoost) {
    auto request = command(DaemonCommand::setSmartTargetConfig);
    request[DaemonField::targets] = nlohmann::json::object();
    if (enabled) {
        // Memory gets a lower target than the others, held between 0 and 120. A target of 85 with
        // a boost of 10 gives 75; 130 with 5 gives 125, cut to 120; 10 with 15 gives -5, raised to
        // 0. The other three targets are sent as given.
        double memory = std::min(targetTemperature - memoryPressureBoost, 120.0);
        if (memory < 0) memory = 0;
        request[DaemonField::targets] = {
            {"CPU", targetTemperature}, {"GPU", targetTemperature}, {"VRAM", targetTemperature}, {"Memory", memory}};
    }
    return sendForStatus(request);
}

// Sends the same command as the overload above and is told apart only by its fourth argument. It
// names CPU, GPU and SSD, without VRAM or Memory, and does not limit the values.
bool DaemonClient::setSmartTargetConfig(bool enabled, double cpuTarget, double gpuTarget, double ssdTarget) {
    auto request = command(DaemonCommand::setSmartTargetConfig);
    request[DaemonField::targets] = nlohmann::json::object();
    if (enabled) request[DaemonField::targets] = {{"CPU", cpuTarget}, {"GPU", gpuTarget}, {"SSD", ssdTarget}};
    return sendForStatus(request);
}

bool DaemonClient::setSurvivalThrottling(bool enabled, double thermalTripCelsius, double memoryTripRatio) {
    auto request = command(DaemonCommand::setSurvivalThrottling);
    request[DaemonField::enabled] = enabled;
    request[DaemonField::threshold] = thermalTripCelsius;
    // The cooldown target lies 10 degrees times the ratio below the trip point, but at least 1
    // degree below it, and never under 60. A trip at 95 with ratio 0.8 gives 87; with ratio 0.05
    // the 94.5 is lowered to 94; a trip at 65 with ratio 0.9 gives 56, raised to 60. The
    // one-degree gap holds for trip points of 61 and above.
    request[DaemonField::cooldownTarget] =
        std::max(std::min(thermalTripCelsius - 10 * memoryTripRatio, thermalTripCelsius - 1), 60.0);
    return sendForStatus(request);
}

// Status and both flags must all be present for the reply to count. An ok reply without
// "effective_enabled" therefore ends in the failure below, while an error reply with both flags
// gives succeeded false but stateAuthoritative true.
SleepRuntimeApplyResult DaemonClient::decodeSleepRuntimeApplyResult(const OptionalReply& reply, bool requestedEnabled) {
    if (reply) {
        auto status = shared::ReplyFields::text(*reply, DaemonField::status);
        auto requested = shared::ReplyFields::boolean(*reply, "requested_enabled");
        auto effective = shared::ReplyFields::boolean(*reply, "effective_enabled");
        // A refusal that carries both flags is still the daemon's word on the state.
        if (status && requested && effective)
            return {.succeeded = *status == DaemonField::ok,
                    .requestedEnabled = *requested,
                    .effectiveEnabled = *effective,
                    .lowBatteryVanillaActive =
                        shared::ReplyFields::boolean(*reply, "low_battery_vanilla_active").value_or(false),
                    .code = shared::ReplyFields::text(*reply, DaemonField::code),
                    .stateAuthoritative = true};
    }
    // Here requestedEnabled merely repeats the argument and effectiveEnabled false is a filler,
    // not a reading. Callers must check stateAuthoritative before showing either as the actual
    // sleep state.
    return {.succeeded = false,
            .requestedEnabled = requestedEnabled,
            .effectiveEnabled = false,
            .lowBatteryVanillaActive = false,
            .code = "ERR_INVALID_SLEEP_APPLY_RESPONSE",
            .stateAuthoritative = false};
}

SleepRuntimeApplyResult DaemonClient::setSystemSleepDisabledResult(bool enabled,
                                                                   std::optional<std::int64_t> batteryCutoffPercent,
                                                                   SleepIntent intent) {
    auto request = command(DaemonCommand::setSystemSleepDisabled);
    request[DaemonField::enabled] = enabled;
    if (batteryCutoffPercent) request[DaemonField::batteryCutoffPercent] = *batteryCutoffPercent;
    // Sent on each call, so a runtime-only request carries an explicit false instead of leaving
    // the key out.
    request[DaemonField::persistUserIntent] = intent == SleepIntent::persistUserIntent;
    return decodeSleepRuntimeApplyResult(sendCommand(request), enabled);
}

bool DaemonClient::setFanConfig(FanMode mode, bool unified, const fancurve::FanCurveSettings& leftCurve,
                                const fancurve::FanCurveSettings& rightCurve,
                                const std::optional<std::string>& presetName, bool smartAppPreset) {
    return shared::ReplyFields::isOk(
        setFanConfigResponse(mode, unified, leftCurve, rightCurve, presetName, smartAppPreset));
}

DaemonClient::OptionalReply DaemonClient::setFanConfigResponse(FanMode mode, bool unified,
                                                               const fancurve::FanCurveSettings& leftCurve,
                                                               const fancurve::FanCurveSettings& rightCurve,
                                                               const std::optional<std::string>& presetName,
                                                               bool smartAppPreset) {
    auto request = command(DaemonCommand::setFanConfig);
    // Any mode other than manual is sent as "auto", so a mode added to the enumeration would go
    // out that way until it is handled here.
    request[DaemonField::mode] = mode == FanMode::manual ? "manual" : "auto";
    request[DaemonField::unified] = unified;
    request[DaemonField::leftPoints] = encodePoints(leftCurve);
    // The right curve is sent even when unified is true, so callers must pass a valid curve for
    // both sides.
    request[DaemonField::rightPoints] = encodePoints(rightCurve);
    // The left curve's name stands in only when no preset name was given; a name that is present
    // but empty is sent as it is.
    request[DaemonField::presetName] = presetName.value_or(leftCurve.name);
    request[DaemonField::smartAppPreset] = smartAppPreset;
    return sendCommand(request);
}

}  // namespace quillmar::controlcore
