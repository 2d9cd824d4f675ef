#pragma once

#include <optional>
#include <string>

#include "daemon/policy/PolicyEngine.h"
#include "daemon/service/IPCManager.h"

namespace quillmar::service {

// Admission already turns mutations away once shutdown has begun; handlers ask again because
// shutdown can begin between admission and the engine call, and an engine that silently
// ignores the change must not be answered with "ok".
inline std::optional<std::string> refuseWhileShuttingDown(const policy::PolicyEngine& engine) {
    if (!engine.isShuttingDown()) return std::nullopt;
    return IPCManager::errorResponse("ERR_DAEMON_SHUTTING_DOWN", "the daemon is shutting down");
}

}  // namespace quillmar::service
