#pragma once

namespace quillmar::policy {

// How a return to the system's defaults goes.
struct VanillaResetOptions {
    // Hand charging back in full even where the limiter's last apply already did.
    bool forceHardwareVerification = false;
    // Keep the user's settings for the re-apply after the next authenticated heartbeat;
    // otherwise any pending re-apply is dropped.
    bool restorePersistedSettingsAfterHeartbeat = false;
};

}  // namespace quillmar::policy
