/*
 * Converts a download failure into the update client's failure type and renders a failure as one
 * line of text.
 */
#include "Quillmar/Update/UpdateFailure.h"

namespace quillmar::settings {

UpdateFailure updateFailure(const shared::UpdateDownloadFailure& failure) {
    if (auto* error = std::get_if<shared::UpdateDownloadError>(&failure)) return *error;
    if (auto* status = std::get_if<shared::UpdateDownloadHttpStatus>(&failure))
        return QuillmarUpdateError::httpStatus(status->code);
    // The other two alternatives are ruled out above; a new one in the download's variant would
    // make this `std::get` throw.
    return std::get<std::error_code>(failure);
}

std::string describe(const UpdateFailure& failure) {
    if (auto* own = std::get_if<QuillmarUpdateError>(&failure)) {
        std::string text(caseName(own->kind));
        // The case name alone would hide the code, so a 404 adds " 404".
        if (own->kind == QuillmarUpdateError::Case::httpStatus) text += " " + std::to_string(own->statusCode);
        return text;
    }
    if (auto* download = std::get_if<shared::UpdateDownloadError>(&failure)) return std::string(caseName(*download));
    if (auto* system = std::get_if<std::error_code>(&failure)) return "file system: " + system->message();
    return "manifest: " + std::get<ManifestDecodingError>(failure).message;
}

}  // namespace quillmar::settings
