#pragma once

#include <string>

namespace quillmar::update {

// What the inspection of an update package found in it.
struct PackageMetadata {
    std::string packageID;
    std::string packageVersion;
    std::string appBundleID;
    std::string version;
    std::string bundleVersion;
    std::string daemonSHA256;
    bool operator==(const PackageMetadata&) const = default;
};

}  // namespace quillmar::update
