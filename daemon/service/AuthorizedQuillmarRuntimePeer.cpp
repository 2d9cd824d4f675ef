/*
 * Classifies a peer by asking the caller's predicate about the production requirement, then the
 * debug one.
 */
#include "daemon/service/AuthorizedQuillmarRuntimePeer.h"

namespace quillmar::service {

std::string_view describe(AuthorizedQuillmarRuntimePeer peer) {
    return peer == AuthorizedQuillmarRuntimePeer::debug ? "debug" : "production";
}

std::optional<AuthorizedQuillmarRuntimePeer> identifyAuthorizedPeer(
    std::optional<std::int32_t> pid, const std::function<bool(bool isDebugRequirement)>& satisfies) {
    if (!pid || !satisfies) return std::nullopt;
    // Asked first, so a peer that meets both requirements counts as production.
    if (satisfies(false)) return AuthorizedQuillmarRuntimePeer::production;
    if (satisfies(true)) return AuthorizedQuillmarRuntimePeer::debug;
    return std::nullopt;
}

}  // namespace quillmar::service
