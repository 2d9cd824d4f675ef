#pragma once

#include <string_view>

namespace quillmar::shared {

// Why a download was given up. Each case has a text of its own for the user (the recovery app
// shows it as it stands; its texts are Korean).
enum class UpdateDownloadError {
    untrustedResponse,  // a redirect, or not a 200 answer from exactly the requested HTTPS URL
    responseTooLarge,   // the declared or received length broke the maximum or the exact length
    downloadFailed,     // could not start, the file could not be made or moved, or the network failed
    sizeMismatch,       // the complete body is shorter than the exact length
    cancelled,
};

std::string_view errorDescription(UpdateDownloadError error);
// The case's name, for logs.
std::string_view caseName(UpdateDownloadError error);

}  // namespace quillmar::shared
