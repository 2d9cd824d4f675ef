#pragma once

#include <filesystem>
#include <string>

namespace quillmar::settings {

// The root daemon's check of a staged package ("verify_update_package"): true only when it
// answered that the package is the release asked for, signed by the publisher.
class UpdatePackageVerifier {
public:
    virtual ~UpdatePackageVerifier() = default;
    virtual bool verifyUpdatePackage(const std::filesystem::path& package, const std::string& expectedSHA256,
                                     const std::string& expectedVersion, const std::string& expectedBundleVersion) = 0;
};

}  // namespace quillmar::settings
