#pragma once

#include <optional>
#include <string>

namespace quillmar::settings {

// Why one batch upload failed.
struct ActivityUploadError {
    enum class Case {
        // A reply with a status outside 200 to 299; `statusCode`, and `code` and `message` when
        // the body was a JSON object holding them as strings.
        serverResponse,
        // No reply: connection, certificate, time-out, a cancelled request.
        transportFailure,
        // A reply from another origin, a redirect, or a 2xx reply whose body is no JSON object.
        invalidResponse,
        requestEncodingFailed,
        // No service address, or one that is not an HTTPS URL the path resolves against.
        invalidBaseURL,
        // Consent off, or the request cancelled, as it was about to be built.
        activityCollectionDisabled,
        // The account session could not supply its address and token.
        sessionUnavailable,
    };

    Case kind = Case::transportFailure;
    int statusCode = 0;
    std::optional<std::string> code;
    std::optional<std::string> message;

    static ActivityUploadError of(Case kind) {
        ActivityUploadError error;
        error.kind = kind;
        return error;
    }
    static ActivityUploadError serverResponse(int statusCode, std::optional<std::string> code,
                                              std::optional<std::string> message) {
        return {.kind = Case::serverResponse, .statusCode = statusCode, .code = code, .message = message};
    }

    friend bool operator==(const ActivityUploadError&, const ActivityUploadError&) = default;
};

}  // namespace quillmar::settings
