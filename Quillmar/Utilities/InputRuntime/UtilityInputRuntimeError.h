/*
 * An error value that pairs one of a fixed set of failure kinds with its user-facing text. The
 * constructor fills the UtilityError base with the kind as a number and the text chosen for that
 * kind, so what() is complete as soon as the object exists. The static functions are shorthands
 * for that constructor, and equality is decided by kind and carried text.
 */
#pragma once

#include <string>

#include "Quillmar/Utilities/Common/UtilityError.h"

namespace quillmar::utilities::input {

// The failure of the shared input runtime, with the text the user is shown.
class UtilityInputRuntimeError : public UtilityError {
public:
    // The position here is passed to UtilityError as a number, from 0 for unsupported to 7 for
    // configurationRestoreFailed, so a case inserted in the middle shifts the numbers after it.
    enum class Kind {
        unsupported,
        accessibilityPermissionRequired,
        eventTapUnavailable,
        inputSourceSelectionFailed,
        windowNotFound,
        finderWindowSizeFailed,
        accessibilityOperationFailed,
        configurationRestoreFailed,
    };

    explicit UtilityInputRuntimeError(Kind kind, std::string unsupportedText = {});

    static UtilityInputRuntimeError unsupported(std::string text) {
        return UtilityInputRuntimeError(Kind::unsupported, std::move(text));
    }
    static UtilityInputRuntimeError accessibilityPermissionRequired() {
        return UtilityInputRuntimeError(Kind::accessibilityPermissionRequired);
    }
    static UtilityInputRuntimeError eventTapUnavailable() {
        return UtilityInputRuntimeError(Kind::eventTapUnavailable);
    }
    static UtilityInputRuntimeError inputSourceSelectionFailed() {
        return UtilityInputRuntimeError(Kind::inputSourceSelectionFailed);
    }
    static UtilityInputRuntimeError windowNotFound() { return UtilityInputRuntimeError(Kind::windowNotFound); }
    static UtilityInputRuntimeError finderWindowSizeFailed() {
        return UtilityInputRuntimeError(Kind::finderWindowSizeFailed);
    }
    static UtilityInputRuntimeError accessibilityOperationFailed() {
        return UtilityInputRuntimeError(Kind::accessibilityOperationFailed);
    }
    static UtilityInputRuntimeError configurationRestoreFailed() {
        return UtilityInputRuntimeError(Kind::configurationRestoreFailed);
    }

    Kind kind() const { return kind_; }
    // The carried text of `unsupported`; empty for the other cases.
    const std::string& unsupportedText() const { return unsupportedText_; }
    // The user-facing description, the same as what().
    std::string errorDescription() const { return what(); }

    // Outside unsupported the stored text is empty, so the kind alone decides; two unsupported
    // errors also need the same text.
    friend bool operator==(const UtilityInputRuntimeError& a, const UtilityInputRuntimeError& b) {
        return a.kind_ == b.kind_ && a.unsupportedText_ == b.unsupportedText_;
    }

private:
    Kind kind_;
    std::string unsupportedText_;
};

}  // namespace quillmar::utilities::input
