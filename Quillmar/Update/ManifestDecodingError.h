#pragma once

#include "shared/Update/ManifestDecodingError.h"

namespace quillmar::settings {

using ManifestDecodingError = shared::ManifestDecodingError;

}  // namespace quillmar::settings
