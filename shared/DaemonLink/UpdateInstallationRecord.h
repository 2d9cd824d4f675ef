#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmar::shared {

// Where an update installation stands, as the daemon answers "get_update_installation_state"
// and as its trusted status file records it: the same record either way. Each text is absent
// when the record lacks it or holds another type.
struct UpdateInstallationRecord {
    std::optional<std::string> state;  // "installing", "completed", "rolled_back" …
    std::optional<std::string> transactionID;
    std::optional<std::string> expectedVersion;
    std::optional<std::string> expectedBundleVersion;

    // Nothing for a value that is not an object.
    static std::optional<UpdateInstallationRecord> fromJson(const std::optional<nlohmann::json>& record);

    // Whether the record is of an installation of exactly this version and build.
    bool isOfRelease(std::string_view version, std::string_view bundleVersion) const {
        return expectedVersion == version && expectedBundleVersion == bundleVersion;
    }

    friend bool operator==(const UpdateInstallationRecord&, const UpdateInstallationRecord&) = default;
};

}  // namespace quillmar::shared
