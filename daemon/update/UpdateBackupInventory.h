#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/update/PriorRelease.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::update {

// The seal of the update backup (".prepared-by-daemon"): which components were installed,
// the digest of each copy, and the release the copies make up.
struct UpdateBackupInventory {
    static constexpr std::string_view kSchemaV1 = "quillmar_update_backup.v1";
    static constexpr std::string_view kSchemaV2 = "quillmar_update_backup.v2";
    static constexpr std::string_view kSchemaV3 = "quillmar_update_backup.v3";

    std::string schemaVersion;
    shared::Uuid transactionID;
    std::map<std::string, bool> components;
    std::map<std::string, std::string> digests;
    std::optional<PriorRelease> priorRelease;
    std::optional<PriorRelease> repairBaseline;

    bool operator==(const UpdateBackupInventory&) const = default;

    // The XML property list; absent when it cannot be encoded.
    std::optional<std::string> propertyList() const;
    // Any property-list format; absent when a required key is missing or of the wrong type.
    static std::optional<UpdateBackupInventory> decode(std::string_view bytes);
};

}  // namespace quillmar::update
