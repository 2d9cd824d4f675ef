#pragma once

#include "shared/Update/ReleaseIdentifiers.h"

namespace quillmar::update {

// The names the installer's trust checks expect of the product's signed code and package:
// the same the recovery app compares.
using UpdateIdentifiers = shared::ReleaseIdentifiers;

}  // namespace quillmar::update
