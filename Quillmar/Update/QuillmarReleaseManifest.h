#pragma once

#include "shared/Update/ReleaseManifest.h"

namespace quillmar::settings {

// The release manifest as the app reads it: one record for the app and the recovery app.
using QuillmarReleaseManifest = shared::ReleaseManifest;

}  // namespace quillmar::settings
