#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "Quillmar/Update/ManifestDecodingError.h"
#include "Quillmar/Update/QuillmarUpdateError.h"
#include "shared/Update/UpdateDownloadPayload.h"

namespace quillmar::settings {

// Why an update step failed, as it was raised: the client's own error, the download's, the file
// system's, or the manifest decoder's.
using UpdateFailure =
    std::variant<QuillmarUpdateError, shared::UpdateDownloadError, std::error_code, ManifestDecodingError>;

UpdateFailure updateFailure(const shared::UpdateDownloadFailure& failure);
// One line for logs.
std::string describe(const UpdateFailure& failure);

}  // namespace quillmar::settings
