/*
 * Turns an evidence reply into events and reads their time text. The list reader checks the reply
 * as a whole, then hands each object entry to the single-entry reader, which copies texts without
 * judging them. The creation time stays text until a caller asks for it, so an unreadable time
 * does not cost the entry.
 */
#include "shared/DaemonLink/EvidenceEvent.h"

#include "platform/core/InternetDate.h"
#include "shared/DaemonLink/LenientReplyFields.h"
#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::shared {
namespace {

bool readDigits(std::string_view text, std::size_t at, std::size_t& end) {
    end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return end > at;
}

// The same time with its fractional seconds (".123") taken out; none when it has none.
std::optional<std::string> withoutFraction(std::string_view text) {
    // Index 19 is just past "2025-04-01T12:00:00"; 21 characters leave room for the dot and one
    // digit.
    if (text.size() < 21 || text[19] != '.') return std::nullopt;
    std::size_t end = 0;
    if (!readDigits(text, 20, end)) return std::nullopt;
    // What follows the digits is kept, so "2025-04-01T12:00:00.123Z" becomes
    // "2025-04-01T12:00:00Z".
    return std::string(text.substr(0, 19)) + std::string(text.substr(end));
}

}  // namespace

std::optional<platform::Clock::WallTime> EvidenceEvent::parseTime(std::string_view text) {
    if (auto trimmed = withoutFraction(text)) {
        if (auto time = platform::InternetDate::parse(*trimmed)) return time;
    }
    if (auto time = platform::InternetDate::parse(text)) return time;
    // The text names no zone, so the appended Z states that it is UTC: "2025-04-01 12:00:00"
    // becomes "2025-04-01T12:00:00Z".
    if (text.size() == 19 && text[10] == ' ') {
        std::string iso(text);
        iso[10] = 'T';
        iso += 'Z';
        return platform::InternetDate::parse(iso);
    }
    return std::nullopt;
}

EvidenceEvent EvidenceEvent::fromObject(const nlohmann::json& object) {
    auto text = [&object](std::string_view key) {
        return LenientReplyFields::stringValue(LenientReplyFields::member(object, key), "");
    };
    EvidenceEvent event{text("policy_id"),    text("action"),     text("summary"), text("trigger"),
                        text("result_state"), text("created_at"), std::nullopt};
    const auto* payload = LenientReplyFields::member(object, "payload");
    // Unlike the other texts, a payload of another JSON type is dropped, not converted to text.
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
