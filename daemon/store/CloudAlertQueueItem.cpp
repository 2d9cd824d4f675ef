/*
 * Gives a queued alert its reply form and its file form. The reply is spelled out key by key,
 * while writeRecord and readRecord work from the member list in `fields`, so a new member must be
 * added there to be stored and here to be shown.
 */
#include "daemon/store/CloudAlertQueueItem.h"

#include "shared/Json/JsonRecord.h"

namespace quillmar::store {

nlohmann::json CloudAlertQueueItem::toDictionary(bool includeMessage) const {
    return {
        {"schema_version", schemaVersion},
        {"id", id},
        {"created_at", createdAt},
        {"kind", kind},
        {"severity", severity},
        {"title", title},
        {"message", includeMessage ? message : std::string()},
        {"status", status},
        {"attempt_count", attemptCount},
        {"last_error", lastError},
        {"delivered_at", deliveredAt ? nlohmann::json(*deliveredAt) : nlohmann::json(nullptr)},
    };
}

nlohmann::json CloudAlertQueueItem::toFileObject() const {
    return shared::writeRecord(*this);
}

std::optional<CloudAlertQueueItem> CloudAlertQueueItem::fromFileObject(const nlohmann::json& object) {
    return shared::readRecord<CloudAlertQueueItem>(object);
}

}  // namespace quillmar::store
