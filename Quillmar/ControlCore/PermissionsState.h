#pragma once

#include <optional>
#include <string>

#include "Quillmar/Base/Published.h"
#include "platform/core/DefaultsStore.h"

namespace quillmar::controlcore {

// Whether the app holds the Accessibility trust and the System Events automation permission
// that the keep-awake lock features need, as the onboarding screens show them; on a Linux
// desktop, whether the session's input can be reached and its lock taken instead. Main queue
// only.
class PermissionsState {
public:
    // `trustedNow` is the Accessibility trust as it stands at creation; whether automation was
    // ever granted is read from "automationPermissionRequested".
    PermissionsState(platform::DefaultsStore& defaults, bool trustedNow);

    PermissionsState(const PermissionsState&) = delete;
    PermissionsState& operator=(const PermissionsState&) = delete;

    base::Published<bool> accessibilityTrusted{false};
    base::Published<bool> automationPermissionRequested{false};  // "automationPermissionRequested"
    base::Published<bool> automationAuthorized{false};
    base::Published<std::string> automationStatusText{"Not checked"};
    // On a Linux desktop, why the session's input cannot be reached (a language pack key);
    // nothing when it can, and always on the Mac.
    base::Published<std::optional<std::string>> inputUnavailableKey{std::nullopt};

    // Automation was granted: remembered for good under "automationPermissionRequested".
    void rememberAutomationGranted();

private:
    platform::DefaultsStore& defaults_;
};

}  // namespace quillmar::controlcore
