#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "daemon/hardware/BackendFeatureDefinition.h"

namespace quillmar::hardware {

// The fixed inventory of the product's features as the daemon implements them, the same on
// every run. Nothing in the daemon changes its behaviour by it.
class BackendFeatureCatalog {
public:
    static constexpr const char* kSchemaVersion = "quillmar_backend_feature_catalog.v2";

    // Built once, on first use.
    static const std::vector<BackendFeatureDefinition>& definitions();
    // The whole reply of "get_backend_feature_catalog", built anew at each call.
    static nlohmann::json response();
};

}  // namespace quillmar::hardware
