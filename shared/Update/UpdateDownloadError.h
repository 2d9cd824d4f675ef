#pragma once

#include <cstdint>
#include <string_view>

namespace quillmar::shared {

// Why a download was given up. Each case has a text of its own for the user (the recovery app
// shows it as it stands; its texts are Korean).
enum class UpdateDownloadError {
    untrustedResponse,  // a redirect, or another answer than 200 or an error status (below)
    responseTooLarge,   // the declared or received length broke the maximum or the exact length
    downloadFailed,     // could not start, the server's certificate failed, or a file could not be made or moved
    networkFailed,      // the server could not be reached, or the connection broke or stalled
    sizeMismatch,       // the complete body is shorter than the exact length
    cancelled,
};

// The requested URL itself answered with an error status (400 and up): the release is not
// there (404, 410) or the server cannot serve it now.
struct UpdateDownloadHttpStatus {
    std::int64_t code = 0;

    bool releaseUnavailable() const { return code == 404 || code == 410; }
    bool operator==(const UpdateDownloadHttpStatus&) const = default;
};

std::string_view errorDescription(UpdateDownloadError error);
std::string_view errorDescription(UpdateDownloadHttpStatus status);
// The case's name, for logs.
std::string_view caseName(UpdateDownloadError error);

}  // namespace quillmar::shared
