#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::update {

// The newest release ever installed and verified here ("UpdateSecurity/high-water.plist"):
// nothing may take the installation below it.
struct ProtectedReleaseFloor {
    static constexpr std::string_view kSchemaVersion = "quillmar_protected_release_floor.v1";

    std::string schemaVersion{kSchemaVersion};
    std::string version;
    std::string bundleVersion;
    std::string updatedAtUTC;

    bool operator==(const ProtectedReleaseFloor&) const = default;

    std::optional<std::string> propertyList() const;
    // Absent unless the bytes are a property list dictionary with all four keys as text. The
    // schema is not judged here.
    static std::optional<ProtectedReleaseFloor> decode(std::string_view bytes);
};

}  // namespace quillmar::update
