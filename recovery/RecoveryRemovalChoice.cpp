/*
 * Maps button codes to an optional flag: 1000 false, 1001 true, others nullopt, distinct from
 * false.
 */
#include "recovery/RecoveryRemovalChoice.h"

namespace quillmar::recovery {

std::optional<bool> RecoveryRemovalChoice::removeSettings(int response) {
    if (response == kKeepSettings) return false;
    if (response == kDeleteSettings) return true;
    return std::nullopt;
}

}  // namespace quillmar::recovery
