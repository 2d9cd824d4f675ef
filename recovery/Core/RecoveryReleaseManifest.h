#pragma once

#include "shared/Update/ReleaseManifest.h"

namespace quillmar::recovery {

// The release manifest as the recovery app reads it: the one record the app reads too.
using RecoveryReleaseManifest = shared::ReleaseManifest;

}  // namespace quillmar::recovery
