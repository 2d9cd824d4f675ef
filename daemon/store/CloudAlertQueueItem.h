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

    // The file's members, in the order they are read.
    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("schemaVersion", self.schemaVersion);
        visit("id", self.id);
        visit("createdAt", self.createdAt);
        visit("kind", self.kind);
        visit("severity", self.severity);
        visit("title", self.title);
        visit("message", self.message);
        visit("status", self.status);
        visit("attemptCount", self.attemptCount);
        visit("lastError", self.lastError);
        visit("deliveredAt", self.deliveredAt);
    }

    nlohmann::json toFileObject() const;
    // Nothing when a field other than "deliveredAt" is missing or of the wrong type.
    static std::optional<CloudAlertQueueItem> fromFileObject(const nlohmann::json& object);

    bool operator==(const CloudAlertQueueItem&) const = default;
};

}  // namespace quillmar::store
