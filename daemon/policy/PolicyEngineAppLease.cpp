#include "daemon/policy/PolicyEngine.h"

namespace quillmar::policy {

bool PolicyEngine::recordAppHeartbeat() {
    if (isShuttingDown()) return false;
    const auto at = now();
    const auto reason = configQueue_->sync([&]() -> std::optional<std::string> {
        lastAppHeartbeat_ = at;
        const auto& restore = persistedRuntimeRestore_;
        if (!restore.pending || at < restore.nextAttemptAt) return std::nullopt;
        if (restore.reason) return restore.reason;
        if (fallback_.hardwareFallbackReason) return fallback_.hardwareFallbackReason;
        return std::string("pending runtime restore");
    });
    // The reload takes the configuration queue itself; its own failures stay deferred there and
    // never fail the heartbeat.
    if (reason) reloadPersistedUserSettings(true, *reason);
    return true;
}

void PolicyEngine::invalidateAppLeaseForRuntimeTransition() {
    // Allowed during shutdown too: ending the lease only hands more back to the system.
    configQueue_->sync([&] { lastAppHeartbeat_ = platform::Clock::WallTime{}; });
}

bool PolicyEngine::recordDirectFanOverrideForLease() {
    if (isShuttingDown()) return false;
    const auto at = now();
    configQueue_->sync([&] {
        lastAppHeartbeat_ = at;
        fallback_.hardwareFallbackActive = false;
        directFanOverrideActive_ = true;
    });
    return true;
}

bool PolicyEngine::clearDirectFanOverrideForLease() {
    if (isShuttingDown()) return false;
    const auto at = now();
    configQueue_->sync([&] {
        lastAppHeartbeat_ = at;
        fallback_.hardwareFallbackActive = false;
        directFanOverrideActive_ = false;
    });
    return true;
}

}  // namespace quillmar::policy
