#pragma once

#include <optional>
#include <string>

namespace quillmar::controlcore {

// Why a diagnostic preview or export did not succeed.
struct DiagnosticSupportError {
    enum class Kind {
        daemonUnavailable,         // no reply from the daemon
        userConfirmationRequired,  // "ERR_USER_CONFIRMATION_REQUIRED"
        userReviewRequired,        // "ERR_USER_REVIEW_REQUIRED"
        uploadModeNotAllowed,      // "ERR_UPLOAD_MODE_NOT_ALLOWED"
        redactionFailed,           // "ERR_REDACTION_FAILED"
        exportFailed,              // "ERR_DIAGNOSTIC_EXPORT_FAILED", with `message`
        invalidResponse,           // any other code, no code, or an unusable success reply
    };

    Kind kind = Kind::invalidResponse;
    std::string message;  // set for exportFailed only

    // Maps the daemon's error code (compared exactly) to an error.
    static DiagnosticSupportError from(const std::optional<std::string>& code,
                                       const std::optional<std::string>& message);

    friend bool operator==(const DiagnosticSupportError&, const DiagnosticSupportError&) = default;
};

}  // namespace quillmar::controlcore
