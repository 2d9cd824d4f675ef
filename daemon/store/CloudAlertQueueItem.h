#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::store {

// One alert waiting in the local alert queue. The file keeps the camelCase field names; the
// socket replies use snake_case keys.
struct CloudAlertQueueItem {
    static constexpr const char* currentSchemaVersion = "cloud_alert_queue_item.v1";

    std::string schemaVersion = currentSchemaVersion;
    std::string id;
    std::string createdAt;  // ISO 8601, UTC, whole seconds
    std::string kind;
    std::string severity;
    std::string title;
    std::string message;
    std::string status;  // "queued" or "delivered_local"
    std::int64_t attemptCount = 0;
    std::string lastError;
    std::optional<std::string> deliveredAt;

    // The eleven reply keys; "message" is empty unless asked for, "delivered_at" null when absent.
    nlohmann::json toDictionary(bool includeMessage) const;

    nlohmann::json toFileObject() const;
    // Nothing when a field other than "deliveredAt" is missing or of the wrong type.
    static std::optional<CloudAlertQueueItem> fromFileObject(const nlohmann::json& object);

    bool operator==(const CloudAlertQueueItem&) const = default;
};

}  // namespace quillmar::store
