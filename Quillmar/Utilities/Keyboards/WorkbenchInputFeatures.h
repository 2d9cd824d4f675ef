#pragma once

#include <unordered_set>

#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"

namespace quillmar::utilities::input {

using FeatureIDSet = std::unordered_set<UtilityBackendFeatureID, UtilityBackendFeatureIDHash>;

// The features whose effect the workbench's input-runtime configuration carries; they start,
// stop and fail as one group.
const FeatureIDSet& runtimeFeatureIDs();
// The features whose state follows the selected keyboard's profile.
const FeatureIDSet& keyboardProfileFeatureIDs();

}  // namespace quillmar::utilities::input
