#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::update {

// The verdict on a package that passed every check: the success reply of
// "verify_update_package" (with "status" added by the socket handler).
struct UpdatePackageValidation {
    std::string packagePath;  // the normalised path
    std::string sha256;
    std::string version;
    std::string bundleVersion;
    std::string daemonSHA256;
    std::string spctlOutput;
    std::string signatureOutput;

    bool operator==(const UpdatePackageValidation&) const = default;

    // The eight reply entries; the assessment output has none.
    nlohmann::json toDictionary() const;
};

}  // namespace quillmar::update
