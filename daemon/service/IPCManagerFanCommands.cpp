/*
 * Answers the fan requests that reach the daemon as JSON. Mode and speed requests go through the
 * arbitrator straight to the hardware, and the engine's lease override is updated only after the
 * arbitrator reports a commit. Curves, fan configuration, smart targets and survival limits go to
 * the policy engine instead. Each handler asks refuseWhileShuttingDown before it changes anything.
 * The handlers share one const struct of references, so the engine and the arbitrator must outlive
 * the command table.
 */
#include "daemon/service/IPCManagerFanCommands.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/service/IPCReplies.h"
#include "daemon/service/IPCRequestValues.h"
#include "daemon/service/IPCShutdownRefusal.h"
#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonFields.h"

namespace quillmar::service {

namespace DaemonCommand = shared::DaemonCommand;
namespace DaemonField = shared::DaemonField;
namespace {

using fancurve::CurvePoint;
using fancurve::FanCurveSettings;
using nlohmann::json;
using policy::FanTarget;

// These replies are already encoded and are sent as they stand, so an edit has to keep them valid
// JSON by hand. The error texts carry a message but no code, unlike the errors updateReply builds.
constexpr std::string_view kOK = R"({"status":"ok"})";
constexpr std::string_view kMissingModeOrIndex = R"({"status":"error","message":"missing mode or index"})";
constexpr std::string_view kFanIndexOutOfBounds = R"({"status":"error","message":"fan index out of bounds"})";
constexpr std::string_view kMissingRPMOrIndex = R"({"status":"error","message":"missing rpm or index"})";
constexpr std::string_view kRPMOutOfBounds = R"({"status":"error","message":"fan rpm out of bounds"})";
constexpr std::string_view kMissingPointsArray = R"({"status":"error","message":"missing points array"})";
constexpr std::string_view kMissingMode = R"({"status":"error","message":"missing mode"})";

// This bound applies to both fans, whatever range the arbitrator reports. A narrower reported
// range is checked after it in directFanRPM.
constexpr std::int64_t kMaximumDirectRPM = 10000;
// Smart targets are temperatures a sensor can sensibly be held under.
constexpr double kMaximumSmartTarget = 120.0;
// The lowest threshold, 80, leaves room for a cooldown of up to 79, which is above the cooldown
// floor of 60. Keep that gap when changing these numbers, or the two cooldown limits in
// survivalThrottling can contradict each other.
constexpr double kMinimumSurvivalThreshold = 80.0;
constexpr double kMaximumSurvivalThreshold = 110.0;
constexpr double kMinimumCooldownTarget = 60.0;

// Gives a shared null value for an absent key, so callers can test the type without handling a
// missing field apart. An absent field and an explicit null look the same to them. The result
// refers into the request and is valid only while the request lives.
const json& member(const json& request, std::string_view key) {
    static const json kAbsent;
    const auto found = request.find(key);
    return found == request.end() ? kAbsent : *found;
}

// An empty array passes, because all_of is true for an empty range. One element that is not an
// object, as in [{}, 5], fails the whole array.
bool isArrayOfObjects(const json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const json& e) { return e.is_object(); });
}

// A direct write the arbitrator did not commit, with why, so that the app can tell a refusal
// from a write the hardware did not complete (which may have left a fan half changed).
std::string notCommitted(policy::CollisionArbitrator::FanRefusal refusal) {
    using Refusal = policy::CollisionArbitrator::FanRefusal;
    // There is no default case, so a compiler that checks enum switches can point out a refusal
    // added later. A value without its own reply ends at the last return, which claims only that
    // the write was not confirmed.
    switch (refusal) {
        case Refusal::clientRejected:
            return errorResponse("ERR_RUNTIME_CALLER_UNAUTHORIZED", "the fan write's client was not verified");
        case Refusal::suspended:
            return errorResponse("ERR_FAN_WRITES_SUSPENDED", "fan writes are suspended");
        case Refusal::fanNotPresent:
            return errorResponse("ERR_HARDWARE_UNAVAILABLE", "the machine does not report that fan");
        case Refusal::cpuSensorUnverified:
            return errorResponse("ERR_CPU_SENSOR_UNVERIFIED",
                                 "manual fan control needs a verified CPU temperature sensor");
        case Refusal::speedOutOfRange:
            return errorResponse("ERR_FAN_RPM_OUT_OF_RANGE", "fan rpm out of bounds");
        case Refusal::machineRefused:
            return errorResponse("ERR_FAN_WRITE_REFUSED",
                                 "the machine refused the fan write; the fan is back under its control");
        case Refusal::hardwareIncomplete:
            break;
    }
    return errorResponse("ERR_FAN_WRITE_INCOMPLETE", "the hardware did not confirm the fan write");
}

// The test is made on the full 64-bit value, so the later cast to int in directFanRPM cannot turn
// a huge index into 0 or 1.
bool isFanIndex(std::int64_t index) {
    return index == 0 || index == 1;
}

// A change the engine made but could not save is still an error for the app: it must not take
// the setting for stored.
std::string updateReply(const std::optional<policy::ConfigurationUpdateError>& error) {
    // An empty optional means the engine reported no error. The detail key is added only when
    // there is text for it, so the app must treat it as optional.
    if (!error) return std::string(kOK);
    json reply = {{"status", "error"}, {"code", error->code}, {"message", error->message}};
    if (!error->detail.empty()) reply["detail"] = error->detail;
    return jsonResponse(reply);
}

std::string directFanMode(const FanCommandServices& services, const IPCCommandContext& context) {
    const auto mode = textValue(context.request, DaemonField::mode);
    const auto index = integerValue(context.request, DaemonField::fanIndex);
    // The request's fields are judged before the shutdown check, so a malformed request gets its
    // field error even while the daemon is stopping.
    if (!mode || !index) return std::string(kMissingModeOrIndex);
    if (!isFanIndex(*index)) return std::string(kFanIndexOutOfBounds);
    if (auto refused = refuseWhileShuttingDown(services.engine)) return *refused;

    // Only the exact text "manual" takes manual control. Any other text, such as "auto", makes
    // this false and gives up the override further down.
    const bool manual = *mode == "manual";
    // This starting value is what the app is told if the arbitrator returns false without setting
    // a reason. It is the cautious answer, since it does not claim that the fan was left
    // untouched.
    auto refusal = policy::CollisionArbitrator::FanRefusal::hardwareIncomplete;
    // The target carries no speed, because this command changes only who controls the fan.
    const bool committed = services.arbitrator.applyFanTargets(
        "fan.direct_mode", "ipc set_fan_mode", "직접 팬 모드 명령을 적용했습니다.",
        json{{"fan_index", *index}, {"manual", manual}}, {FanTarget{*index, manual, std::nullopt}}, &refusal);
    if (!committed) return notCommitted(refusal);
    // The override is touched only after a commit, so a refused or incomplete write leaves the
    // engine's record as it was.
    if (manual) {
        services.engine.recordDirectFanOverrideForLease();
    } else {
        services.engine.clearDirectFanOverrideForLease();
    }
    return std::string(kOK);
}

std::string directFanRPM(const FanCommandServices& services, const IPCCommandContext& context) {
    const auto rpm = integerValue(context.request, DaemonField::fanRPM);
    const auto index = integerValue(context.request, DaemonField::fanIndex);
    if (!rpm || !index) return std::string(kMissingRPMOrIndex);
    // A wrong index gets the same reply as a wrong speed here, while directFanMode has a separate
    // text for it. Both ends are allowed: 0 and 10000 pass, -1 and 10001 do not.
    if (!isFanIndex(*index) || *rpm < 0 || *rpm > kMaximumDirectRPM) return std::string(kRPMOutOfBounds);
    // A speed outside what this fan can run at is a client error; the arbitrator would refuse
    // it too, but without saying why.
    if (const auto range = services.arbitrator.fanRangeForControl(static_cast<int>(*index));
        range && (*rpm < range->minimum || *rpm > range->maximum)) {
        // With a reported range of 1400 to 5600, 1399 and 0 are refused here and 1400 goes on.
        // When the arbitrator gives no range, only the 0 to 10000 check has been applied.
        return std::string(kRPMOutOfBounds);
    }
    if (auto refused = refuseWhileShuttingDown(services.engine)) return *refused;

    auto refusal = policy::CollisionArbitrator::FanRefusal::hardwareIncomplete;
    // Asking for a speed implies manual control, so the target is manual whatever mode the fan was
    // in. That is why success records the override and has no branch that clears it; set_fan_mode
    // does that.
    const bool committed = services.arbitrator.applyFanTargets(
        "fan.direct_rpm", "ipc set_fan_rpm", "직접 팬 RPM 명령을 적용했습니다.",
        json{{"fan_index", *index}, {"rpm", *rpm}}, {FanTarget{*index, true, *rpm}}, &refusal);
    if (!committed) return notCommitted(refusal);
    services.engine.recordDirectFanOverrideForLease();
    return std::string(kOK);
}

std::string fanCurve(const FanCommandServices& services, const IPCCommandContext& context) {
    const json& points = member(context.request, DaemonField::points);
    // Only the outer shape is checked here. An empty list passes, and what each point contains is
    // left to decodeCurve.
    if (!isArrayOfObjects(points)) return std::string(kMissingPointsArray);
    if (auto refused = refuseWhileShuttingDown(services.engine)) return *refused;
    const auto name = textValue(context.request, DaemonField::presetName).value_or("custom_ipc");
    return updateReply(services.engine.updatePrimaryFanCurve(decodeCurve(name, points)));
}

std::string fanConfig(const FanCommandServices& services, const IPCCommandContext& context) {
    const auto& request = context.request;
    const auto mode = textValue(request, DaemonField::mode);
    // The mode is the only field that must be present; the others have fallbacks. Its text is not
    // compared with a list here but handed to the engine, whose error comes back through
    // updateReply.
    if (!mode) return std::string(kMissingMode);
    if (auto refused = refuseWhileShuttingDown(services.engine)) return *refused;

    // The smartAppPreset field wins when it holds a boolean, and "llm_integration" counts only
    // without it. So false in the first and true in the second gives false, and neither gives
    // false.
    const bool smartAppPreset = booleanValue(request, DaemonField::smartAppPreset)
                                    .value_or(booleanValue(request, "llm_integration").value_or(false));
    const auto presetName = textValue(request, DaemonField::presetName);
    // Without this field both fans share one curve. The right points are then not read, and the
    // right curve is a copy of the left, including its name: with no preset name sent, both are
    // "left_ipc".
    const bool unified = booleanValue(request, DaemonField::unified).value_or(true);

    // The fallback names go only into the curves. The engine also receives presetName as an
    // optional, so it can still tell that the request named no preset.
    const FanCurveSettings left =
        decodeCurve(presetName.value_or("left_ipc"), member(request, DaemonField::leftPoints));
    const FanCurveSettings right =
        unified ? left : decodeCurve(presetName.value_or("right_ipc"), member(request, DaemonField::rightPoints));
    // Fans that nothing drives any more go back to the system from the runtime-control queue.
    return updateReply(services.engine.updateFanConfig({.mode = *mode,
                                                        .unified = unified,
                                                        .leftCurve = left,
                                                        .rightCurve = right,
                                                        .presetName = presetName,
                                                        .smartAppPreset = smartAppPreset},
                                                       policy::PolicyEngine::HardwareStep::queued));
}

std::string smartTargetConfig(const FanCommandServices& services, const IPCCommandContext& context) {
    if (auto refused = refuseWhileShuttingDown(services.engine)) return *refused;
    policy::PolicyEngine::SmartTargetConfig config;
    const json& targets = member(context.request, DaemonField::targets);
    // A missing or malformed targets field is not an error. The configuration then goes to the
    // engine as it was default-built.
    if (targets.is_object()) {
        for (const auto& [key, value] : targets.items()) {
            if (!value.is_number()) continue;
            const double target = value.get<double>();
            // Unusable entries are dropped one by one and do not fail the request. For example, 0
            // and 120.5 are dropped while 120 is kept.
            if (target > 0 && target <= kMaximumSmartTarget) config.targets[key] = target;
        }
    }
    services.engine.updateSmartTargetConfig(config);
    // The reply lists the targets that were accepted, which is how the caller can notice a dropped
    // one.
    return jsonResponse({{"status", "ok"}, {"targets", config.targets}});
}

std::string survivalThrottling(const FanCommandServices& services, const IPCCommandContext& context) {
    if (auto refused = refuseWhileShuttingDown(services.engine)) return *refused;
    const auto& request = context.request;
    policy::PolicyEngine::SurvivalThrottlingConfig config;
    // A request without this field turns the feature off; it does not keep the earlier setting.
    config.enabled = booleanValue(request, DaemonField::enabled).value_or(false);
    // A value outside the limits is moved to the nearest one, not refused: 70 becomes 80 and 130
    // becomes 110. With no value the threshold is 95.
    config.threshold = std::clamp(numberValue(request, DaemonField::threshold).value_or(95.0),
                                  kMinimumSurvivalThreshold, kMaximumSurvivalThreshold);
    // The threshold must be settled first, because the cooldown is capped one degree below it. The
    // floor is applied before the cap: with a threshold of 80 and no cooldown sent, 85 passes the
    // floor and is cut to 79, while a cooldown of 40 is raised to 60.
    config.cooldownTarget =
        std::min(std::max(numberValue(request, DaemonField::cooldownTarget).value_or(85.0), kMinimumCooldownTarget),
                 config.threshold - 1.0);
    services.engine.updateSurvivalThrottlingConfig(config);
    // These are the values after limiting, so the app should show them and not the ones it sent.
    return jsonResponse({{"status", "ok"},
                         {"enabled", config.enabled},
                         {"threshold", config.threshold},
                         {"cooldown_target", config.cooldownTarget}});
}

}  // namespace

void registerFanCommands(IPCCommandTable& table, FanCommandServices services) {
    // Each handler holds a share of this one copy, so the struct lives as long as the last of
    // them. The references inside it still point at the caller's objects, which sharing does not
    // keep alive.
    auto shared = std::make_shared<const FanCommandServices>(services);
    // A direct write may wait on the hardware for as long as the fan unlock takes (tens of
    // seconds when the firmware holds on to the fans): on the hardware lane, never on the
    // runtime-control queue.
    table.add(
        DaemonCommand::setFanMode,
        [shared](const IPCCommandContext& context) { return directFanMode(*shared, context); },
        IPCCommandLane::hardware);
    table.add(
        DaemonCommand::setFanRPM, [shared](const IPCCommandContext& context) { return directFanRPM(*shared, context); },
        IPCCommandLane::hardware);
    // Saved to the settings file before they answer: on the settings-write lane.
    table.add(
        DaemonCommand::setFanCurve, [shared](const IPCCommandContext& context) { return fanCurve(*shared, context); },
        IPCCommandLane::settingsWrite);
    table.add(
        DaemonCommand::setFanConfig, [shared](const IPCCommandContext& context) { return fanConfig(*shared, context); },
        IPCCommandLane::settingsWrite);
    // These two name no lane and so take the default one of table.add.
    table.add(DaemonCommand::setSmartTargetConfig,
              [shared](const IPCCommandContext& context) { return smartTargetConfig(*shared, context); });
    table.add(DaemonCommand::setSurvivalThrottling,
              [shared](const IPCCommandContext& context) { return survivalThrottling(*shared, context); });
}

}  // namespace quillmar::service
