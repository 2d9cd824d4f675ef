#include "Quillmar/ControlCore/PermissionChecks.h"

#include <chrono>

namespace quillmar::controlcore {

PermissionChecks::PermissionChecks(Collaborators collaborators, PermissionsState& permissions,
                                   DaemonAvailabilityCheck& availability)
    : c_(collaborators), permissions_(permissions), availability_(availability) {}

void PermissionChecks::refreshAccessibilityTrust() {
    permissions_.accessibilityTrusted.set(c_.desktop.accessibilityTrusted());
}

void PermissionChecks::refreshAutomationStatus() {
    if (!c_.desktop.accessibilityTrusted()) {
        permissions_.automationAuthorized.set(false);
        permissions_.automationStatusText.set("Accessibility required first");
        return;
    }
    permissions_.automationStatusText.set("Checking System Events...");
    c_.keepAwake.checkSystemEventsAutomationPermission([weak = anchor_.weak()](bool granted) {
        Anchor::with(weak, [&](PermissionChecks& self) {
            auto& permissions = self.permissions_;
            permissions.automationAuthorized.set(granted);
            permissions.automationStatusText.set(granted ? "System Events automation is allowed"
                                                         : "System Events automation is not allowed yet");
            if (granted) permissions.rememberAutomationGranted();
        });
    });
}

void PermissionChecks::openAccessibilitySettings() {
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
