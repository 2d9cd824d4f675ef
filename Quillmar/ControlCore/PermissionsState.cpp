/*
 * Seeds the observable permission flags from the caller's trust value and the defaults store, and
 * writes an automation grant back to the same key.
 */
#include "Quillmar/ControlCore/PermissionsState.h"

#include "Quillmar/ControlCore/DefaultsBinding.h"

namespace quillmar::controlcore {
namespace {

constexpr const char* kAutomationRequestedKey = "automationPermissionRequested";

}  // namespace

PermissionsState::PermissionsState(platform::DefaultsStore& defaults, bool trustedNow) : defaults_(defaults) {
    accessibilityTrusted.set(trustedNow);
    // Without a stored value the property keeps its declared false.
    if (auto stored = defaults_.value(kAutomationRequestedKey))
        automationPermissionRequested.set(DefaultsBinding::storedBool(*stored));
}

void PermissionsState::rememberAutomationGranted() {
    automationPermissionRequested.set(true);
    defaults_.setBoolean(kAutomationRequestedKey, true);
}

}  // namespace quillmar::controlcore
