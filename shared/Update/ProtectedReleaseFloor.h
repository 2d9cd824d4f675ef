#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::shared {

// The newest release ever installed and verified here ("UpdateSecurity/high-water.plist"):
// nothing may take the installation below it. Root writes it; the daemon's update checks and
// the recovery app's privileged helper read it the same way.
struct ProtectedReleaseFloor {
    static constexpr std::string_view kSchemaVersion = "quillmar_protected_release_floor.v1";
    static constexpr const char* kMacPath = "/Library/Application Support/Quillmar/UpdateSecurity/high-water.plist";
    static constexpr std::size_t kMaximumBytes = 64 * 1024;

    std::string schemaVersion{kSchemaVersion};
    std::string version;
    std::string bundleVersion;
    std::string updatedAtUTC;

    bool operator==(const ProtectedReleaseFloor&) const = default;

    // Whether a release may stand at or above this floor: the same release or a newer one.
    bool admits(std::string_view releaseVersion, std::string_view releaseBundleVersion) const;

    std::optional<std::string> propertyList() const;
    // Absent unless the bytes are a property list dictionary with all four keys as text. The
    // schema is not judged here.
    static std::optional<ProtectedReleaseFloor> decode(std::string_view bytes);

    struct Reading;
    // Opened once without following a link; the floor counts only when that file is a regular
    // file of `owner` that nobody else may read or change, and holds a floor of this schema.
    static Reading read(const std::filesystem::path& file, uid_t owner);
};

// What lies at the floor's place.
struct ProtectedReleaseFloor::Reading {
    enum class State {
        absent,     // nothing: no floor has been set yet
        untrusted,  // not a floor file only its owner may read and change, or not a floor at all
        present,
    };
    State state = State::absent;
    std::optional<ProtectedReleaseFloor> floor;  // when present
};

}  // namespace quillmar::shared
