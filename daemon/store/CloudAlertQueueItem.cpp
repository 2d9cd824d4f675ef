#include "daemon/store/CloudAlertQueueItem.h"

#include "shared/Json/JsonFieldReader.h"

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
    nlohmann::json object = {
        {"schemaVersion", schemaVersion},
        {"id", id},
        {"createdAt", createdAt},
        {"kind", kind},
        {"severity", severity},
        {"title", title},
        {"message", message},
        {"status", status},
        {"attemptCount", attemptCount},
        {"lastError", lastError},
    };
    if (deliveredAt) object["deliveredAt"] = *deliveredAt;
    return object;
}

std::optional<CloudAlertQueueItem> CloudAlertQueueItem::fromFileObject(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    shared::JsonFieldReader reader(object, "");
    CloudAlertQueueItem item;
    item.schemaVersion = reader.requiredString("schemaVersion");
    item.id = reader.requiredString("id");
    item.createdAt = reader.requiredString("createdAt");
    item.kind = reader.requiredString("kind");
    item.severity = reader.requiredString("severity");
    item.title = reader.requiredString("title");
    item.message = reader.requiredString("message");
    item.status = reader.requiredString("status");
    item.attemptCount = reader.requiredInteger("attemptCount");
    item.lastError = reader.requiredString("lastError");
    item.deliveredAt = reader.optionalString("deliveredAt");
    if (!reader.ok()) return std::nullopt;
    return item;
}

}  // namespace quillmar::store
