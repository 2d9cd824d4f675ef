#pragma once

#include <string>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/DaemonAvailabilityCheck.h"
#include "Quillmar/ControlCore/DesktopServices.h"
#include "Quillmar/ControlCore/KeepAwakeRuntime.h"
#include "Quillmar/ControlCore/PermissionsState.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::controlcore {

// Finds out whether the app holds the Accessibility trust and the System Events automation
// permission, and takes the user to the Accessibility settings. On a Linux desktop neither is a
// permission: what is checked there is whether the session's input can be reached (an X
// session) and whether the session can be locked (logind), and no settings pane is opened, since
// none grants either. Main queue.
class PermissionChecks {
public:
    struct Collaborators {
        platform::DispatchQueue& mainQueue;  // also runs the re-checks after the settings opened
        DesktopServices& desktop;
        KeepAwakeRuntime& keepAwake;  // asks for the automation permission
    };

    PermissionChecks(Collaborators collaborators, PermissionsState& permissions, DaemonAvailabilityCheck& availability);

    PermissionChecks(const PermissionChecks&) = delete;
    PermissionChecks& operator=(const PermissionChecks&) = delete;

    // Reads the Accessibility trust again (on a Linux desktop, the session's input).
    void refreshAccessibilityTrust();
    // Without Accessibility trust the automation permission is not even asked for.
    void refreshAutomationStatus();
    // Opens the Accessibility settings, then looks again after 1, 3 and 6 seconds: the user
    // grants trust there at their own pace.
    void openAccessibilitySettings();
    // Opens a System Settings pane by its URL.
    void openSystemSettingsPane(const std::string& url) const { c_.desktop.openURL(url); }

private:
    using Anchor = base::WeakAnchor<PermissionChecks>;

    Collaborators c_;
    PermissionsState& permissions_;
    DaemonAvailabilityCheck& availability_;

    Anchor anchor_{this};  // last: queued blocks stop reaching this once it goes
};

}  // namespace quillmar::controlcore
