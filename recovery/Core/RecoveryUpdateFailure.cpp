/*
 * Finds which kind of failure the variant holds and lets the layer that defines it supply the
 * text.
 */
#include "recovery/Core/RecoveryUpdateFailure.h"

namespace quillmar::recovery {

std::string localizedDescription(const RecoveryUpdateFailure& failure) {
    if (auto* own = std::get_if<RecoveryUpdateError>(&failure)) return std::string(errorDescription(*own));
    if (auto* download = std::get_if<shared::UpdateDownloadError>(&failure))
        return std::string(shared::errorDescription(*download));
    if (auto* status = std::get_if<shared::UpdateDownloadHttpStatus>(&failure))
        return std::string(shared::errorDescription(*status));
    // Only the file system's code is left here. A new alternative needs its own branch above, or
    // std::get throws.
    return std::get<std::error_code>(failure).message();
}

}  // namespace quillmar::recovery
