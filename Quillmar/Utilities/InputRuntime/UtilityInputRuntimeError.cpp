#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"

namespace quillmar::utilities::input {

namespace {

// The texts name the system rather than a particular one: on this platform the tap, the input
// sources and the window actions are the desktop's, not another operating system's.
std::string describe(UtilityInputRuntimeError::Kind kind, const std::string& unsupportedText) {
    using Kind = UtilityInputRuntimeError::Kind;
    switch (kind) {
        case Kind::unsupported:
            return unsupportedText;
        case Kind::accessibilityPermissionRequired:
            return "Accessibility permission is required. No input hook was installed.";
        case Kind::eventTapUnavailable:
            return "The system did not create the shared input event tap.";
        case Kind::inputSourceSelectionFailed:
            return "The system did not confirm the requested input source.";
        case Kind::windowNotFound:
            return "The selected window is no longer available.";
        case Kind::finderWindowSizeFailed:
            return "Finder 창 크기를 적용하지 못했습니다.";
        case Kind::accessibilityOperationFailed:
            return "The system did not confirm the requested window action.";
        case Kind::configurationRestoreFailed:
            return "The shared input runtime stopped because its previous configuration could not be restored.";
    }
    return unsupportedText;
}

}  // namespace

UtilityInputRuntimeError::UtilityInputRuntimeError(Kind kind, std::string unsupportedText)
    : UtilityError("UtilityInputRuntimeError", static_cast<long>(kind), describe(kind, unsupportedText)),
      kind_(kind),
      unsupportedText_(kind == Kind::unsupported ? std::move(unsupportedText) : std::string()) {}

}  // namespace quillmar::utilities::input
