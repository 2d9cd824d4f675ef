#include <unistd.h>

#include <algorithm>
#include <exception>

#include "daemon/service/FeatureGateEnforcer.h"
#include "daemon/service/IPCManager.h"
#include "daemon/service/IPCReplies.h"
#include "daemon/service/IPCShutdownRefusal.h"
#include "shared/DaemonLink/DaemonCommands.h"

namespace quillmar::service {

namespace DaemonCommand = shared::DaemonCommand;
namespace {

using policy::QuillmarRuntimeChannel;

constexpr std::string_view kResetCommand = DaemonCommand::resetToVanilla;

bool isRuntimeOwnershipCommand(std::string_view command) {
    return command == DaemonCommand::getRuntimeOwnership || command == DaemonCommand::acquireDebugRuntime ||
           command == DaemonCommand::releaseDebugRuntime;
}

}  // namespace

const std::set<std::string, std::less<>>& IPCManager::debugAllowedMutationCommands() {
    static const std::set<std::string, std::less<>> commands = {
        DaemonCommand::appHeartbeat,
        DaemonCommand::reloadUserSettings,
        DaemonCommand::setFleetDevices,
        DaemonCommand::setChargeLimit,
        DaemonCommand::setBatteryConfig,
        DaemonCommand::requestOneTimeFullCharge,
        DaemonCommand::setSystemSleepDisabled,
        DaemonCommand::setFanRPM,
        DaemonCommand::setFanMode,
        DaemonCommand::setFanCurve,
        DaemonCommand::setFanConfig,
        DaemonCommand::setSmartTargetConfig,
        DaemonCommand::setSurvivalThrottling,
        DaemonCommand::setDiskEjectWarningSuppressed,
    };
    return commands;
}

platform::Clock::WallTime IPCManager::now() const {
    return environment_.clock->now();
}

void IPCManager::log(std::string_view message) const {
    environment_.console->log("IPCManager", message);
}

std::string IPCManager::processRequest(std::string_view request, std::optional<std::int32_t> peerPID,
                                       std::optional<std::uint32_t> peerUID) {
    IPCCaller caller{.pid = peerPID, .uid = peerUID, .peer = std::nullopt, .identity = nullptr};
    if (peerPID && *peerPID > 0 && environment_.identifyProcess) caller.peer = environment_.identifyProcess(*peerPID);
    return processRequest(request, caller);
}

std::string IPCManager::processRequest(std::string_view request, const IPCCaller& caller) {
    auto* queue = environment_.requestQueue;
    try {
        OffQueueWork offQueue;
        // Already on the queue (a command answering another), a sync hop would deadlock.
        std::string reply = queue == nullptr || queue->isCurrent()
                                ? processSerializedRequest(request, caller, &offQueue)
                                : queue->sync([&] { return processSerializedRequest(request, caller, &offQueue); });
        return offQueue.run ? runInProcess(offQueue) : reply;
    } catch (const std::exception&) {
        return errorResponse("ERR_COMMAND_FAILED", "the command could not be completed");
    }
}

platform::DispatchQueue* IPCManager::laneQueue(IPCCommandLane lane) const {
    switch (lane) {
        case IPCCommandLane::runtimeControl:
            return runtimeControlLane_ ? runtimeControlLane_ : environment_.runtimeControlQueue;
        case IPCCommandLane::hardware:
            return hardwareLane_ ? hardwareLane_ : environment_.hardwareLane;
        case IPCCommandLane::longWork:
            return longWorkLane_ ? longWorkLane_ : environment_.longWorkLane;
        case IPCCommandLane::settingsWrite:
            return settingsWriteLane_ ? settingsWriteLane_ : environment_.settingsWriteLane;
        case IPCCommandLane::request:
            break;
    }
    return environment_.requestQueue;
}

std::string IPCManager::runInProcess(const OffQueueWork& work) {
    // Work for the policy engine runs where the engine's hardware work runs; the other lanes
    // only keep waits off the request queue, which an in-process caller does not hold.
    auto* lane = work.lane == IPCCommandLane::runtimeControl ? laneQueue(work.lane) : nullptr;
    if (lane == nullptr || lane->isCurrent()) return work.run();
    return lane->sync([&] { return work.run(); });
}

std::string IPCManager::processSerializedRequest(std::string_view request, const IPCCaller& caller,
                                                 OffQueueWork* offQueue) {
    recordRequestForRateLimit();

    // JSON text never holds a raw NUL; whatever follows one must not be read past unseen.
    if (request.find('\0') != std::string_view::npos) return std::string(kInvalidRequestFormat);
    nlohmann::json parsed = nlohmann::json::parse(request, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::string(kInvalidRequestFormat);
    const auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string()) return std::string(kInvalidRequestFormat);
    const std::string command = cmd->get<std::string>();

    try {
        return admit(command, parsed, caller, offQueue);
    } catch (const std::exception&) {
        // A failing collaborator or handler must cost one reply, never the daemon.
        return errorResponse("ERR_COMMAND_FAILED", "the command could not be completed");
    }
}

std::string IPCManager::admit(const std::string& command, const nlohmann::json& request, const IPCCaller& caller,
                              OffQueueWork* offQueue) {
    const auto at = now();
    const auto uptime = environment_.clock->uptime();

    // Debug lease: a lapsed one ends before anything else is answered.
    if (environment_.expireDebugLeaseIfNeeded) environment_.expireDebugLeaseIfNeeded(uptime);

    // Channel: the runtime the request speaks for, from the signed identity of its sender.
    const auto& peer = caller.peer;
    QuillmarRuntimeChannel channel = peer == AuthorizedQuillmarRuntimePeer::debug ? QuillmarRuntimeChannel::debug
                                                                                  : QuillmarRuntimeChannel::production;

    // Owner check: without an app identity only the daemon's own user may ask anything but a
    // reset, and an open reset is rate-limited per user.
    const uid_t daemonUID = environment_.effectiveUserID ? environment_.effectiveUserID() : ::geteuid();
    const bool isReset = command == kResetCommand;
    if (!peer && !isReset && (!caller.uid || *caller.uid != daemonUID)) {
        return errorResponse("ERR_RUNTIME_CALLER_UNAUTHORIZED",
                             "runtime state requires a signed Quillmar app or the daemon owner");
    }
    if (isReset && !peer) {
        if (auto refused = refuseOpenReset(caller)) return *refused;
    }

    // Ownership commands are answered before the read/mutation split.
    if (isRuntimeOwnershipCommand(command)) {
        // A hand-over now could undo the final return to defaults.
        if (command != DaemonCommand::getRuntimeOwnership && environment_.isShuttingDown &&
            environment_.isShuttingDown()) {
            return shuttingDownResponse();
        }
        return dispatch({command, request, caller, channel, nullptr, at, uptime, *this}, offQueue);
    }

    // Read or mutation path.
    const auto& readOnly = FeatureGateEnforcer::readOnlyCommands();
    const bool readPath = (readOnly.contains(command) && command != DaemonCommand::appHeartbeat) || isReset;

    if (!readPath) {
        // Mutations: a signed app, within its build's command set, owning the runtime.
        if (!caller.pid || !peer) {
            return errorResponse("ERR_RUNTIME_CALLER_UNAUTHORIZED", "runtime mutations require a signed Quillmar app");
        }
        if (*peer == AuthorizedQuillmarRuntimePeer::debug && !debugAllowedMutationCommands().contains(command)) {
            return errorResponse("ERR_DEBUG_COMMAND_UNSUPPORTED",
                                 "this command is unavailable in the isolated debug runtime");
        }
        if (!environment_.allowsMutation || !environment_.allowsMutation(channel, caller, uptime)) {
            return errorResponse("ERR_RUNTIME_OWNERSHIP_CONFLICT",
                                 "the other Quillmar runtime currently owns hardware control");
        }
    } else if (!peer && environment_.currentRuntimeOwner) {
        // A caller that is no app reads the state of whichever channel owns the runtime.
        channel = environment_.currentRuntimeOwner();
    }

    // Settings store of the channel.
    store::QuillmarUserSettingsStore* store =
        environment_.settingsStore ? environment_.settingsStore(channel) : nullptr;

    // Update fence.
    const auto& alwaysAllowed = FeatureGateEnforcer::alwaysAllowedCommands();
    if (environment_.mutationFenceIsActive && !alwaysAllowed.contains(command) && !readOnly.contains(command) &&
        environment_.mutationFenceIsActive()) {
        return errorResponse("ERR_UPDATE_SAFETY_FENCE",
                             "hardware mutations remain fenced until the update reaches a verified terminal state");
    }

    // Command gate: what this machine's hardware supports.
    const auto provider = environment_.hardwareCapabilities ? environment_.hardwareCapabilities
                                                            : [] { return BackendHardwareCapabilities{}; };
    const auto decision = FeatureGateEnforcer::evaluate(command, request, std::nullopt, provider);
    if (!decision.allowed) {
        return jsonResponse(
            {{"status", "error"}, {"code", decision.code}, {"message", decision.message}, {"scram_allowed", true}});
    }

    // Once shutdown has begun, the final return to defaults must stay the last word.
    if (!readPath && environment_.isShuttingDown && environment_.isShuttingDown()) {
        return shuttingDownResponse();
    }

    // Dispatch.
    return dispatch({command, request, caller, channel, store, at, uptime, *this}, offQueue);
}

std::string IPCManager::runHandler(const IPCCommandHandler& handler, const IPCCommandContext& context,
                                   OffQueueWork* offQueue) {
    IPCReply reply = handler(context);
    if (!reply.continues()) return reply.text();
    if (offQueue == nullptr) return reply.rest()();
    offQueue->command = context.command;
    offQueue->lane = reply.lane();
    offQueue->deadline = commands_.deadline(context.command);
    offQueue->continues = true;
    offQueue->run = [rest = reply.rest()] {
        try {
            return rest();
        } catch (const std::exception&) {
            return errorResponse("ERR_COMMAND_FAILED", "the command could not be completed");
        }
    };
    return {};
}

std::string IPCManager::dispatch(const IPCCommandContext& context, OffQueueWork* offQueue) {
    const auto* handler = commands_.find(context.command);
    if (handler == nullptr) return std::string(kUnknownCommand);
    if (offQueue != nullptr && commands_.runsOffQueue(context.command)) {
        // The context refers to this call's request and caller; the later run keeps copies.
        offQueue->command = context.command;
        offQueue->lane = commands_.lane(context.command);
        offQueue->deadline = commands_.deadline(context.command);
        offQueue->run = [this, handler = *handler, command = context.command, request = context.request,
                         caller = context.caller, channel = context.channel, store = context.settingsStore,
                         at = context.now, uptime = context.uptime] {
            try {
                // Already off the request queue: a rest it hands back runs here as well.
                return runHandler(handler, {command, request, caller, channel, store, at, uptime, *this}, nullptr);
            } catch (const std::exception&) {
                return errorResponse("ERR_COMMAND_FAILED", "the command could not be completed");
            }
        };
        return {};
    }
    return runHandler(*handler, context, offQueue);
}

std::optional<std::string> IPCManager::refuseOpenReset(const IPCCaller& caller) {
    // Any local process may ask for the emergency reset; it is logged by user id, and a
    // caller without an app identity cannot use it to keep the hardware resetting.
    const uid_t uid = caller.uid.value_or(static_cast<uid_t>(-1));
    const std::string who = "uid " + (caller.uid ? std::to_string(*caller.uid) : std::string("unknown")) + ", pid " +
                            (caller.pid ? std::to_string(*caller.pid) : std::string("unknown"));
    const auto at = now();
    const auto last = lastOpenReset_.find(uid);
    if (last != lastOpenReset_.end() && at >= last->second && at - last->second < options_.openResetInterval) {
        log("reset_to_vanilla refused, requested again too soon by " + who);
        return errorResponse("ERR_RESET_RATE_LIMITED",
                             "reset_to_vanilla was requested too recently; try again shortly");
    }
    // Forget callers whose interval has passed, so the map stays as small as the burst.
    std::erase_if(lastOpenReset_, [&](const auto& entry) {
        return at < entry.second || at - entry.second >= options_.openResetInterval;
    });
    lastOpenReset_[uid] = at;
    log("reset_to_vanilla requested by an unsigned caller (" + who + ")");
    return std::nullopt;
}

void IPCManager::recordRequestForRateLimit() {
    std::lock_guard lock(rateLock_);
    const auto at = now();
    const double elapsed = std::chrono::duration<double>(at - requestWindowStart_).count();
    if (elapsed < 0) {
        // The wall clock was set back; without a new window the rate would freeze until the
        // clock caught up with the old one.
        requestWindowStart_ = at;
        requestCountInWindow_ = 1;
    } else if (elapsed >= 1.0) {
        currentRequestsPerSecond_.store(static_cast<double>(requestCountInWindow_) / std::max(elapsed, 0.001));
        requestWindowStart_ = at;
        requestCountInWindow_ = 1;
    } else {
        requestCountInWindow_ += 1;
    }
}

}  // namespace quillmar::service
