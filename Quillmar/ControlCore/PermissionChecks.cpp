#include "Quillmar/ControlCore/PermissionChecks.h"

#include <chrono>

namespace quillmar::controlcore {

PermissionChecks::PermissionChecks(Collaborators collaborators, PermissionsState& permissions,
                                   DaemonAvailabilityCheck& availability)
    : c_(collaborators), permissions_(permissions), availability_(availability) {}

void PermissionChecks::refreshAccessibilityTrust() {
    if (const auto input = c_.desktop.linuxInput()) {
        // Nothing is granted on a Linux desktop, so nothing waits for it: the step says whether
        // the session's input can be reached.
        permissions_.inputUnavailableKey.set(input->unavailableKey);
        permissions_.accessibilityTrusted.set(true);
        return;
    }
    permissions_.accessibilityTrusted.set(c_.desktop.accessibilityTrusted());
}

void PermissionChecks::refreshAutomationStatus() {
    // On a Linux desktop the lock features ask the session's lock of logind, not another app.
    const bool onLinux = c_.desktop.linuxInput().has_value();
    if (!onLinux && !c_.desktop.accessibilityTrusted()) {
        permissions_.automationAuthorized.set(false);
        permissions_.automationStatusText.set("Accessibility required first");
        return;
    }
    permissions_.automationStatusText.set(onLinux ? "Checking whether the session can be locked..."
                                                  : "Checking System Events...");
    c_.keepAwake.checkSystemEventsAutomationPermission([weak = anchor_.weak(), onLinux](bool granted) {
        Anchor::with(weak, [&](PermissionChecks& self) {
            auto& permissions = self.permissions_;
            permissions.automationAuthorized.set(granted);
            if (onLinux)
                permissions.automationStatusText.set(granted
                                                         ? "The session can be locked through logind"
                                                         : "The session cannot be locked: logind does not offer it");
            else
                permissions.automationStatusText.set(granted ? "System Events automation is allowed"
                                                             : "System Events automation is not allowed yet");
            if (granted) permissions.rememberAutomationGranted();
        });
    });
}

void PermissionChecks::openAccessibilitySettings() {
    // No settings pane of a Linux desktop grants input access: nothing is opened there, and the
    // step only looks again.
    if (!c_.desktop.linuxInput())
        openSystemSettingsPane("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    for (int seconds : {1, 3, 6}) {
        c_.mainQueue.asyncAfter(std::chrono::seconds(seconds), [weak = anchor_.weak()] {
            Anchor::with(weak, [](PermissionChecks& self) {
                self.refreshAccessibilityTrust();
                self.refreshAutomationStatus();
                self.availability_.checkDaemonAvailability();
            });
        });
    }
}

}  // namespace quillmar::controlcore
