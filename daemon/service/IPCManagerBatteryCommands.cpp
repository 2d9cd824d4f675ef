#include "daemon/service/IPCManagerBatteryCommands.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "daemon/policy/ChargeControl.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/PowerPolicyState.h"
#include "daemon/service/IPCReplies.h"
#include "daemon/service/IPCRequestValues.h"
#include "daemon/service/IPCShutdownRefusal.h"
#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonFields.h"

namespace quillmar::service {

namespace DaemonCommand = shared::DaemonCommand;
namespace DaemonField = shared::DaemonField;
namespace {

using nlohmann::json;
using policy::BatteryConfigUpdate;
using policy::ConfigurationUpdateError;

constexpr std::string_view kMissingLimit = R"({"status":"error","message":"missing limit"})";
constexpr std::string_view kMissingEnabled = R"({"status":"error","message":"missing enabled"})";
// At or above this the charge limit is simply off.
constexpr int kNoChargeLimit = 100;

// A whole number the engine's int fields can hold; a wider one must not wrap around into a
// plausible value (2^32 + 80 is not 80).
std::optional<int> narrowed(std::int64_t value) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

std::string errorReply(const ConfigurationUpdateError& error) {
    return errorResponse(error.code, error.message);
}

json powerPolicyPayload(const BatteryCommandServices& services) {
    // The apply record first: a tick between the two reads can only make the state newer.
    const json apply = services.charge.applyState().record;
    json payload = policy::PowerPolicyState::responsePayload(services.engine.powerPolicyState(), apply);
    if (payload.is_object()) payload["hardware_answered_at"] = services.hardwareAnsweredAt();
    return payload;
}

std::string powerPolicyReply(const BatteryCommandServices& services) {
    return jsonResponse(powerPolicyPayload(services));
}

std::string replyAfterUpdate(const BatteryCommandServices& services,
                             const std::optional<ConfigurationUpdateError>& error) {
    if (!error) return powerPolicyReply(services);
    if (!error->inForce) return errorReply(*error);
    // In force but not saved: the state the app now sees, and that it will not last.
    json reply = powerPolicyPayload(services);
    reply["status"] = "error";
    reply["code"] = error->code;
    reply["message"] = error->message;
    reply["detail"] = error->detail;
    return jsonResponse(reply);
}

// The change is in force and saved once stored, and the caller hears so at once: the battery
// pass that carries it to the hardware waits on the battery tool, on the battery lane, where
// changes in a row coalesce into one pass for the newest.
std::string storeAndApply(const BatteryCommandServices& services, const BatteryConfigUpdate& update) {
    auto& engine = services.engine;
    const auto error = engine.storeBatteryConfig(update);
    if (error && !error->inForce) return errorReply(*error);
    engine.queueBatteryPass();
    return replyAfterUpdate(services, error);
}

std::string chargeLimit(const BatteryCommandServices& services, const IPCCommandContext& context) {
    const auto raw = integerValue(context.request, DaemonField::limit);
    if (!raw) return std::string(kMissingLimit);
    if (auto refused = refuseWhileShuttingDown(services.engine)) return *refused;
    const auto limit = narrowed(*raw);
    if (!limit) return errorReply(ConfigurationUpdateError::invalidChargeLimit());

    BatteryConfigUpdate update;
    update.limit = *limit;
    update.enabled = *limit < kNoChargeLimit;
    // Without a limit the drain has nothing to hold the level at.
    if (*limit >= kNoChargeLimit) update.safetyDrain = false;
    return storeAndApply(services, update);
}

std::string batteryConfig(const BatteryCommandServices& services, const IPCCommandContext& context) {
    if (auto refused = refuseWhileShuttingDown(services.engine)) return *refused;
    const auto& request = context.request;
    const auto boolean = [&](std::string_view key, std::string_view alias) {
        auto value = booleanValue(request, key);
        return value ? value : booleanValue(request, alias);
    };

    BatteryConfigUpdate update;
    update.enabled = booleanValue(request, DaemonField::enabled);
    if (const auto limit = integerValue(request, DaemonField::limit)) {
        update.limit = narrowed(*limit);
        if (!update.limit) return errorReply(ConfigurationUpdateError::invalidChargeLimit());
    }
    update.chargeProtector = boolean(DaemonField::chargeProtector, "sailing");
    update.heat = booleanValue(request, DaemonField::heatProtection);
    update.maxTemp = numberValue(request, DaemonField::maxTemperature);
    update.safetyDrain = boolean(DaemonField::safetyDrain, "force_discharge");
    update.safetyDrainTargetMode = textValue(request, DaemonField::safetyDrainTargetMode);
    if (const auto target = integerValue(request, DaemonField::safetyDrainTargetPercent)) {
        update.safetyDrainTargetPercent = narrowed(*target);
        if (!update.safetyDrainTargetPercent) return errorReply(ConfigurationUpdateError::invalidSafetyDrainTarget());
    }
    // "drop" is deliberately not read: the protector's drop is the engine's own.
    return storeAndApply(services, update);
}

IPCReply oneTimeFullCharge(const BatteryCommandServices& services, const IPCCommandContext& context) {
    if (auto refused = refuseWhileShuttingDown(services.engine)) return *refused;
    std::optional<int> restoreLimit;
    if (const auto raw = integerValue(context.request, DaemonField::restoreLimit)) {
        restoreLimit = narrowed(*raw);
        if (!restoreLimit) return errorReply(ConfigurationUpdateError::invalidRestoreLimit());
    }
    const auto request = services.engine.storeOneTimeFullCharge(restoreLimit);
    if (request.error) return errorReply(*request.error);
    // Requested once stored; charging is handed to the system on the runtime-control queue.
    return IPCReply::continueOn(IPCCommandLane::runtimeControl, [services, limit = request.restoreLimit] {
        services.engine.startOneTimeFullCharge(limit);
        json reply = services.engine.powerPolicyState();
        if (!reply.is_object()) reply = json::object();
        reply["status"] = "ok";
        reply["message"] = "one-time full charge requested";
        return jsonResponse(reply);
    });
}

std::string systemSleepDisabled(const BatteryCommandServices& services, const IPCCommandContext& context) {
    const auto& request = context.request;
    const auto enabled = booleanValue(request, DaemonField::enabled);
    if (!enabled) return std::string(kMissingEnabled);
    if (auto refused = refuseWhileShuttingDown(services.engine)) return *refused;

    std::optional<int> cutoff;
    if (const auto raw = integerValue(request, DaemonField::batteryCutoffPercent)) {
        // The engine snaps the cut-off to its offered steps; saturating keeps a huge value huge.
        cutoff = static_cast<int>(
            std::clamp<std::int64_t>(*raw, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    const bool persist = booleanValue(request, DaemonField::persistUserIntent).value_or(true);
    const auto outcome = services.engine.updateSystemSleepDisabled(
        {.enabled = *enabled, .batteryCutoffPercent = cutoff, .persistUserIntent = persist});

    json reply = {{"status", outcome.applied ? "ok" : "error"},
                  {"requested_enabled", outcome.requestedEnabled},
                  {"effective_enabled", outcome.effectiveEnabled},
                  {"low_battery_vanilla_active", outcome.lowBatteryVanillaActive}};
    if (!outcome.applied) {
        reply["code"] = "ERR_SYSTEM_SLEEP_APPLY_FAILED";
        reply["message"] = "pmset sleep state did not match the requested effective state";
    } else if (outcome.notSaved) {
        // In force, but the user's choice will not survive a restart.
        reply["status"] = "error";
        reply["code"] = "ERR_USER_SETTINGS_PERSISTENCE";
        reply["message"] = "user settings persistence failed";
        reply["detail"] = *outcome.notSaved;
    }
    return jsonResponse(reply);
}

}  // namespace

void registerBatteryCommands(IPCCommandTable& table, BatteryCommandServices services) {
    auto shared = std::make_shared<const BatteryCommandServices>(services);
    // Their reply tells whether the change was saved: the settings file is written and flushed
    // on the settings-write lane, never on the request queue.
    table.add(
        DaemonCommand::setChargeLimit,
        [shared](const IPCCommandContext& context) { return chargeLimit(*shared, context); },
        IPCCommandLane::settingsWrite);
    table.add(
        DaemonCommand::setBatteryConfig,
        [shared](const IPCCommandContext& context) { return batteryConfig(*shared, context); },
        IPCCommandLane::settingsWrite);
    table.add(DaemonCommand::requestOneTimeFullCharge,
              [shared](const IPCCommandContext& context) { return oneTimeFullCharge(*shared, context); });
    table.add(DaemonCommand::getPowerPolicyState,
              [shared](const IPCCommandContext&) { return powerPolicyReply(*shared); });
    // The sleep setting is written and read back through pmset: on the runtime-control queue.
    table.add(
        DaemonCommand::setSystemSleepDisabled,
        [shared](const IPCCommandContext& context) { return systemSleepDisabled(*shared, context); },
        IPCCommandLane::runtimeControl);
}

}  // namespace quillmar::service
