/*
 * Copies four texts out of a JSON record with strict reads; an object holding none of them still
 * gives a record.
 */
#include "shared/DaemonLink/UpdateInstallationRecord.h"

#include "shared/DaemonLink/DaemonFields.h"
#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::shared {

std::optional<UpdateInstallationRecord> UpdateInstallationRecord::fromJson(
    const std::optional<nlohmann::json>& record) {
    if (!record || !record->is_object()) return std::nullopt;
    // Filled by position with four members of one type, so a swap would compile unnoticed.
    return UpdateInstallationRecord{
        ReplyFields::text(*record, "state"),
        ReplyFields::text(*record, DaemonField::transactionID),
        ReplyFields::text(*record, DaemonField::expectedVersion),
        ReplyFields::text(*record, DaemonField::expectedBundleVersion),
    };
}

}  // namespace quillmar::shared
