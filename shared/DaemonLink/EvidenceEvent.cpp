#include "shared/DaemonLink/EvidenceEvent.h"

#include "shared/DaemonLink/LenientReplyFields.h"
#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::shared {

EvidenceEvent EvidenceEvent::fromObject(const nlohmann::json& object) {
    auto text = [&object](std::string_view key) {
        return LenientReplyFields::stringValue(LenientReplyFields::member(object, key), "");
    };
    EvidenceEvent event{text("policy_id"),    text("action"),     text("summary"), text("trigger"),
                        text("result_state"), text("created_at"), std::nullopt};
    const auto* payload = LenientReplyFields::member(object, "payload");
    if (payload != nullptr && payload->is_string()) event.payload = payload->get<std::string>();
    return event;
}

std::optional<std::vector<EvidenceEvent>> EvidenceEvent::listFromReply(const std::optional<nlohmann::json>& reply) {
    if (!ReplyFields::isOk(reply)) return std::nullopt;
    const auto* entries = LenientReplyFields::member(*reply, "events");
    if (entries == nullptr || !entries->is_array()) return std::nullopt;
    std::vector<EvidenceEvent> events;
    for (const auto& entry : *entries) {
        // One malformed entry costs only itself.
        if (entry.is_object()) events.push_back(fromObject(entry));
    }
    return events;
}

}  // namespace quillmar::shared
