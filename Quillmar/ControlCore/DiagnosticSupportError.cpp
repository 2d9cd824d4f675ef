/*
 * Turns the daemon's error code and message into one DiagnosticSupportError. The codes are tried
 * one after another, and a missing or unknown code ends as invalidResponse.
 */
#include "Quillmar/ControlCore/DiagnosticSupportError.h"

namespace quillmar::controlcore {

DiagnosticSupportError DiagnosticSupportError::from(const std::optional<std::string>& code,
                                                    const std::optional<std::string>& message) {
    if (!code) return {Kind::invalidResponse, {}};
    if (*code == "ERR_USER_CONFIRMATION_REQUIRED") return {Kind::userConfirmationRequired, {}};
    if (*code == "ERR_USER_REVIEW_REQUIRED") return {Kind::userReviewRequired, {}};
    if (*code == "ERR_UPLOAD_MODE_NOT_ALLOWED") return {Kind::uploadModeNotAllowed, {}};
    if (*code == "ERR_REDACTION_FAILED") return {Kind::redactionFailed, {}};
    // This kind alone keeps the daemon's message; a fixed text stands in when there is none.
    if (*code == "ERR_DIAGNOSTIC_EXPORT_FAILED")
        return {Kind::exportFailed, message.value_or("Diagnostic export failed.")};
    return {Kind::invalidResponse, {}};
}

}  // namespace quillmar::controlcore
