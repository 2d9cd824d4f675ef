#pragma once

#include <optional>
#include <string>

#include "daemon/policy/PolicyEngine.h"
#include "daemon/service/IPCReplies.h"
#include "daemon/service/ShutdownState.h"

namespace quillmar::service {

// Admission already turns mutations away once shutdown has begun; handlers ask again because
// shutdown can begin between admission and the engine call, and an engine that silently
// ignores the change must not be answered with "ok".
inline std::string shuttingDownResponse() {
    return errorResponse("ERR_DAEMON_SHUTTING_DOWN", "the daemon is shutting down");
}

inline std::optional<std::string> refuseWhileShuttingDown(const policy::PolicyEngine& engine) {
    if (!engine.isShuttingDown()) return std::nullopt;
    return shuttingDownResponse();
}

// The same for handlers that are handed the question rather than the engine.
inline std::optional<std::string> refuseWhileShuttingDown(const ShutdownState& shutdown) {
    if (!shutdown.isShuttingDown()) return std::nullopt;
    return shuttingDownResponse();
}

}  // namespace quillmar::service
