#include "daemon/service/AppRightsCheck.h"

namespace quillmar::service {

std::optional<std::string> AppRightsCheck::refusal(const platform::PeerIdentity& peer) const {
    const auto& credentials = peer.credentials();
    if (!credentials || credentials->pid <= 0) return "the kernel gave no process for the peer";
    if (credentials->gid != appGroup_) {
        return "connected with group " + std::to_string(credentials->gid) + ", not the app group " +
               std::to_string(appGroup_);
    }
    if (!peer.executable()) return peer.detail().empty() ? "its executable is unavailable" : peer.detail();
    const auto& state = peer.executionState();
    if (!state) return "its tracing state could not be read";
    if (state->tracerPid != 0) return "it is traced by process " + std::to_string(state->tracerPid);
    if (credentials->uid != daemonUser_ && state->secureExecution != true) {
        return "it was not started in secure-execution mode (loader variables such as LD_PRELOAD were honoured)";
    }
    return std::nullopt;
}

bool AppRightsCheck::isWorthReporting(const platform::PeerIdentity& peer) const {
    return peer.credentials() && peer.credentials()->gid == appGroup_ && peer.credentials()->uid != daemonUser_;
}

}  // namespace quillmar::service
