/*
 * Reports which channel owns the runtime and moves it between production and debug. The gate holds
 * the ownership state; the code here checks the caller, hands the gate a step that returns the
 * hardware to defaults, and turns the gate's result into a JSON reply. Both hand-over commands are
 * refused before the gate is called unless the caller is the debug app. The gate is captured by
 * reference and must outlive the command table.
 */
#include "daemon/service/IPCManagerOwnershipCommands.h"

#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/RuntimeOwnershipGate.h"
#include "daemon/service/IPCReplies.h"
#include "platform/core/InternetDate.h"
#include "shared/DaemonLink/DaemonCommands.h"

namespace quillmar::service {

namespace DaemonCommand = shared::DaemonCommand;
namespace {

using nlohmann::json;
using policy::DebugRuntimeAcquireResult;
using policy::RuntimeOwnershipGate;

// The pid test matters beyond this check: acquireDebugRuntime and releaseDebugRuntime read
// caller.pid without testing it again when the caller has no identity.
bool isDebugApp(const IPCCommandContext& context) {
    return context.caller.pid && context.caller.peer == AuthorizedQuillmarRuntimePeer::debug;
}

std::string runtimeOwnership(RuntimeOwnershipGate& gate) {
    // All fields come from one snapshot, so the reply does not mix values from separate reads of
    // the gate. An absent owner or expiry is sent as null and its key stays in place, so the app
    // can rely on the same set of keys.
    const auto snapshot = gate.snapshot();
    return jsonResponse({{"status", "ok"},
                         {"channel", policy::rawValue(snapshot.channel)},
                         {"debug_owner_pid", snapshot.debugOwnerPID ? json(*snapshot.debugOwnerPID) : json(nullptr)},
                         {"debug_lease_expires_at", snapshot.debugLeaseExpiresAt ? json(platform::InternetDate::format(
                                                                                       *snapshot.debugLeaseExpiresAt))
                                                                                 : json(nullptr)},
                         {"transition_fenced", snapshot.transitionFenced}});
}

std::string acquireDebugRuntime(RuntimeOwnershipGate& gate, const std::function<bool(const std::string&)>& reset,
                                const IPCCommandContext& context) {
    // This comes first so that a caller that is turned away cannot set off a hardware reset.
    if (!isDebugApp(context)) {
        return errorResponse("ERR_DEBUG_CALLER_UNAUTHORIZED", "debug runtime requires the signed Quillmar Debug app");
    }
    // The gate receives the reset as a callback, so it can place the reset within its own
    // hand-over steps and learn from the returned bool whether it worked. The callback borrows
    // from this call's frame and is valid only until the gate returns.
    const auto beforeAcquire = [&] { return reset("debug runtime acquired"); };
    // The lease names the process the kernel identified at accept, never a bare pid.
    const auto result = context.caller.identity
                            ? gate.acquireDebug(*context.caller.identity, context.uptime, beforeAcquire)
                            : gate.acquireDebug(static_cast<pid_t>(*context.caller.pid), context.uptime, beforeAcquire);
    using Kind = DebugRuntimeAcquireResult::Kind;
    // Both acquired and renewed are successes. The "acquired" flag tells them apart: true for a
    // new hold, false when the lease was only renewed.
    switch (result.kind) {
        case Kind::acquired:
            return jsonResponse({{"status", "ok"}, {"channel", "debug"}, {"acquired", true}});
        case Kind::renewed:
            return jsonResponse({{"status", "ok"}, {"channel", "debug"}, {"acquired", false}});
        case Kind::persistenceFailed:
            return errorResponse("ERR_DEBUG_RUNTIME_PERSISTENCE", "debug runtime safety lease could not be persisted");
        // The hardware could not be confirmed at its defaults, so the app is told that neither
        // channel is open, not merely that its own request failed.
        case Kind::vanillaRestoreFailed:
            return errorResponse(
                "ERR_DEBUG_RUNTIME_VANILLA_RESTORE",
                "hardware could not be verified in vanilla state; both runtime channels remain fenced");
        case Kind::busy:
            // This reply is built by hand because it carries an extra field, the owner's pid,
            // which is null when the gate does not know it.
            return jsonResponse({{"status", "error"},
                                 {"code", "ERR_DEBUG_RUNTIME_BUSY"},
                                 {"message", "another Quillmar Debug process owns the runtime"},
                                 {"owner_pid", result.ownerPID ? json(*result.ownerPID) : json(nullptr)}});
    }
    // Reached only if the result has a kind with no case above. It answers with an error, so an
    // unexpected kind is never taken for a granted lease.
    return errorResponse("ERR_DEBUG_RUNTIME_PERSISTENCE", "debug runtime safety lease could not be persisted");
}

std::string releaseDebugRuntime(RuntimeOwnershipGate& gate, const std::function<bool(const std::string&)>& reset,
                                const IPCCommandContext& context) {
    // Release needs the same proof as acquire, and here too it comes before any reset can run.
    if (!isDebugApp(context)) {
        return errorResponse("ERR_DEBUG_CALLER_UNAUTHORIZED",
                             "debug runtime release requires the signed Quillmar Debug app");
    }
    const auto beforeRelease = [&] { return reset("debug runtime released"); };
    // The caller is named by the same rule as in acquireDebugRuntime: the identity if there is
    // one, otherwise the pid. Keep the two in step, since the release is judged on whether this
    // process is the owner.
    const bool released = context.caller.identity
                              ? gate.releaseDebug(*context.caller.identity, beforeRelease)
                              : gate.releaseDebug(static_cast<pid_t>(*context.caller.pid), beforeRelease);
    // Once debug lets go, the runtime belongs to production, so the channel can be a fixed text
    // here.
    if (released) return jsonResponse({{"status", "ok"}, {"channel", "production"}});
    return errorResponse("ERR_DEBUG_RUNTIME_NOT_OWNED", "this process does not own the debug runtime");
}

}  // namespace

void registerRuntimeOwnershipCommands(IPCCommandTable& table, RuntimeOwnershipGate& gate,
                                      std::function<bool(const std::string& reason)> returnToDefaults) {
    // This command only reads, so it needs neither the caller check nor the reset, and it names no
    // lane.
    table.add(DaemonCommand::getRuntimeOwnership, [&gate](const IPCCommandContext&) { return runtimeOwnership(gate); });
    // A hand-over returns the hardware to defaults first: on the runtime-control queue, with
    // both channels fenced until it is done.
    table.add(
        DaemonCommand::acquireDebugRuntime,
        [&gate, returnToDefaults](const IPCCommandContext& context) {
            return acquireDebugRuntime(gate, returnToDefaults, context);
        },
        IPCCommandLane::runtimeControl);
    // The handler keeps its own copy of returnToDefaults, so the function passed in may go away
    // after registration. Whatever that function refers to must stay alive as long as the handler
    // can run.
    table.add(
        DaemonCommand::releaseDebugRuntime,
        [&gate, returnToDefaults](const IPCCommandContext& context) {
            return releaseDebugRuntime(gate, returnToDefaults, context);
        },
        IPCCommandLane::runtimeControl, IPCReplyDeadline::returnToDefaults);
}

}  // namespace quillmar::service
