#include <unistd.h>

#include <nlohmann/json.hpp>

#include "daemon/service/AppRightsCheck.h"
#include "daemon/service/IPCManager.h"
#include "daemon/service/IPCReplies.h"
#include "platform/security/PeerIdentity.h"
#include "platform/security/SocketConnector.h"
#include "shared/DaemonLink/DaemonCommands.h"

namespace quillmar::service {

// The app's lease must not lapse because other processes of its user hold every connection
// their share allows (hostile, or only busy): its heartbeat has a way of its own. Who the
// app is comes from the checks admission makes of the connection (an app's connector, signed),
// never from the request; each connector has at most one such connection at a time. Admission
// still judges the request's writer as for any other connection.
IPCConnectionBudget::Slot IPCManager::reservedWayFor(int socket) {
    if (!environment_.identifyPeer) return {};
    // Asked on the thread that accepts, for every connection beyond its user's share: whatever is
    // not a connector of the app group is turned away after one small read.
    const auto credentials = platform::PeerCredentials::fromSocket(socket);
    if (!credentials || credentials->gid != appGroup_.load()) return {};
    const auto lineage = platform::ProcessInspector().openFolder(credentials->pid).lineage();
    if (!lineage || lineage->name != platform::SocketConnector::kProcessName) return {};
    const auto identity = platform::PeerIdentity::fromSocket(socket);
    const auto pid = identity.pid();
    if (!pid) return {};
    const uid_t daemonUID = environment_.effectiveUserID ? environment_.effectiveUserID() : ::geteuid();
    if (AppRightsCheck(appGroup_.load(), daemonUID).refusal(identity)) return {};
    if (!environment_.identifyPeer(identity)) return {};
    return budget_->takeReserved(*pid);
}

std::optional<std::string> IPCManager::refusalOnReservedWay(const IPCConnectionBudget::Slot& slot,
                                                            std::string_view request) {
    if (!slot.isReserved()) return std::nullopt;
    const auto parsed = nlohmann::json::parse(request, nullptr, false);
    if (parsed.is_object() && parsed.value("cmd", "") == shared::DaemonCommand::appHeartbeat) return std::nullopt;
    return errorResponse("ERR_DAEMON_BUSY", "busy: too many connections; try again shortly");
}

}  // namespace quillmar::service
