#pragma once

#include "shared/Update/ReleasePackageCheck.h"

namespace quillmar::update {

// What the inspection of an update package found in it: the shared package check's finding.
using PackageMetadata = shared::ReleasePackageCheck::Metadata;

}  // namespace quillmar::update
