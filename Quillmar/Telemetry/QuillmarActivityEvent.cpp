/*
 * Converts an activity event to the queue file's JSON and back, and makes identifiers for new
 * events. Reading is strict: the required members are looked up first, then their types and the
 * date are checked, and only then is the event built, so a bad record gives no event instead of a
 * partly filled one.
 */
#include "Quillmar/Telemetry/QuillmarActivityEvent.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/core/InternetDate.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::settings {
namespace {

// "YYYY-MM-DDTHH:MM:SSZ": the only date form the file holds.
constexpr std::size_t kFileDateLength = 20;

// The pointer refers into the given JSON and is good only while that value lives unchanged.
const nlohmann::json* member(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

}  // namespace

nlohmann::json QuillmarActivityEvent::queueFileJSON() const {
    // The time is rounded down to the second: 12:00:05.900 is written as 12:00:05. An event with a
    // fraction therefore does not compare equal to itself once read back.
    nlohmann::json json = {
        {"event_id", eventID},
        {"lifecycle_session_id", lifecycleSessionID},
        {"kind", kind},
        {"occurred_at", platform::InternetDate::format(std::chrono::floor<std::chrono::seconds>(occurredAt))},
        {"sequence", sequence},
        {"app_version", appVersion},
        {"foreground_elapsed_seconds", foregroundElapsedSeconds},
    };
    if (wasSubmitted) json["wasSubmitted"] = *wasSubmitted;
    return json;
}

std::optional<QuillmarActivityEvent> QuillmarActivityEvent::fromQueueFileJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto* eventID = member(json, "event_id");
    const auto* session = member(json, "lifecycle_session_id");
    const auto* kind = member(json, "kind");
    const auto* occurredAt = member(json, "occurred_at");
    const auto* sequence = member(json, "sequence");
    const auto* appVersion = member(json, "app_version");
    const auto* elapsed = member(json, "foreground_elapsed_seconds");
    for (const auto* text : {eventID, session, kind, occurredAt, appVersion})
        if (!text || !text->is_string()) return std::nullopt;
    // A number stored as 3.0 is a float to the JSON library and is refused, as a missing member
    // is.
    for (const auto* number : {sequence, elapsed})
        if (!number || !number->is_number_integer()) return std::nullopt;
    const auto& dateText = occurredAt->get_ref<const std::string&>();
    // Checked ahead of the parser, so a date with fractional seconds or an offset such as "+00:00"
    // is refused whatever the parser would accept.
    if (dateText.size() != kFileDateLength || dateText.back() != 'Z') return std::nullopt;
    const auto date = platform::InternetDate::parse(dateText);
    if (!date) return std::nullopt;

    QuillmarActivityEvent event{
        .eventID = eventID->get<std::string>(),
        .lifecycleSessionID = session->get<std::string>(),
        .kind = kind->get<std::string>(),
        .occurredAt = *date,
        .sequence = sequence->get<std::int64_t>(),
        .appVersion = appVersion->get<std::string>(),
        .foregroundElapsedSeconds = elapsed->get<std::int64_t>(),
        .wasSubmitted = std::nullopt,
    };
    // The flag may be missing, but once there it must be a boolean: null or 1 discards the whole
    // event.
    if (const auto* submitted = member(json, "wasSubmitted")) {
        if (!submitted->is_boolean()) return std::nullopt;
        event.wasSubmitted = submitted->get<bool>();
    }
    return event;
}

std::string QuillmarActivityEvent::newIdentifier() {
    std::string text = shared::Uuid::random().string();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace quillmar::settings
