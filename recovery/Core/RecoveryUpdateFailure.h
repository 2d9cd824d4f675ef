#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "recovery/Core/RecoveryUpdateError.h"
#include "shared/Update/UpdateDownloadError.h"

namespace quillmar::recovery {

// Why a reinstall failed, as it was raised: the service's own error, the download's (or the
// server's error status), or the file system's.
using RecoveryUpdateFailure =
    std::variant<RecoveryUpdateError, shared::UpdateDownloadError, shared::UpdateDownloadHttpStatus, std::error_code>;

// The text shown to the user for a failure.
std::string localizedDescription(const RecoveryUpdateFailure& failure);

}  // namespace quillmar::recovery
