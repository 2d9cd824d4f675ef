#include <nlohmann/json.hpp>

#include "daemon/service/IPCManager.h"
#include "daemon/service/IPCReplies.h"
#include "platform/security/PeerCredentials.h"
#include "platform/security/ProcessInspector.h"
#include "platform/security/SocketConnector.h"
#include "shared/DaemonLink/DaemonCommands.h"

namespace quillmar::service {

// The app's lease must not lapse because other processes of its user hold every connection
// their share allows (hostile, or only busy): its heartbeat has a way of its own, at most one
// connection at a time per connector. Who may take it is told on the thread that accepts from
// what costs nothing there: the kernel's credentials at connect (the app group, which only the
// installed set-group-ID apps and root hold) and the connecting process's name (an app's
// connector). Whether the connection really is the app's is judged by the worker that serves
// it, as for any other connection, once its request is in: what is not the signed app's
// heartbeat is answered busy, as any connection beyond its user's share is.
IPCConnectionBudget::Slot IPCManager::reservedWayFor(int socket) {
    if (!environment_.identifyPeer) return {};
    const auto credentials = platform::PeerCredentials::fromSocket(socket);
    if (!credentials || credentials->gid != appGroup_.load() || credentials->pid <= 0) return {};
    const auto lineage = platform::ProcessInspector().openFolder(credentials->pid).lineage();
    if (!lineage || lineage->name != platform::SocketConnector::kProcessName) return {};
    return budget_->takeReserved(credentials->pid);
}

std::optional<std::string> IPCManager::refusalOnReservedWay(const IPCConnectionBudget::Slot& slot,
                                                            std::string_view request, const IPCCaller& caller) {
    if (!slot.isReserved()) return std::nullopt;
    const auto parsed = nlohmann::json::parse(request, nullptr, false);
    if (caller.peer && parsed.is_object() && parsed.value("cmd", "") == shared::DaemonCommand::appHeartbeat)
        return std::nullopt;
    return errorResponse("ERR_DAEMON_BUSY", "busy: too many connections; try again shortly");
}

}  // namespace quillmar::service
