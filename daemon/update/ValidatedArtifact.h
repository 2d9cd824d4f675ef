#pragma once

#include "daemon/update/PackageMetadata.h"
#include "daemon/update/UpdatePackageValidation.h"

namespace quillmar::update {

// A package that passed the checksum, signature, Gatekeeper and identity checks: the verdict
// and what the package holds.
struct ValidatedArtifact {
    UpdatePackageValidation validation;
    PackageMetadata metadata;
};

}  // namespace quillmar::update
