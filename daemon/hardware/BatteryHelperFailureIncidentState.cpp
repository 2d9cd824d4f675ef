/*
 * Saves the open incident as JSON and restores it from there, so that its id and alert flag carry
 * over.
 */
#include "daemon/hardware/BatteryHelperFailureIncidentState.h"

namespace quillmar::hardware {

std::optional<nlohmann::json> BatteryHelperFailureIncidentState::persistencePayload() const {
    if (!active) return std::nullopt;
    return nlohmann::json{{"id", active->id},
                          {"code", active->code},
                          {"summary", active->summary},
                          {"alert_queued", active->alertQueued}};
}

void BatteryHelperFailureIncidentState::restore(const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return;
    // Gives a pointer into the dictionary, or null when the key is missing or not a string.
    auto text = [&](const char* key) -> const nlohmann::json* {
        auto it = dictionary.find(key);
        return it != dictionary.end() && it->is_string() ? &*it : nullptr;
    };
    const auto* id = text("id");
    const auto* code = text("code");
    const auto* summary = text("summary");
    // An empty id is refused, while code and summary may be empty.
    if (!id || id->get_ref<const std::string&>().empty() || !code || !summary) return;
    ActiveIncident incident;
    incident.id = id->get<std::string>();
    incident.code = code->get<std::string>();
    incident.summary = summary->get<std::string>();
    auto queued = dictionary.find("alert_queued");
    // A missing or non-boolean flag counts as false and does not reject the incident.
    incident.alertQueued = queued != dictionary.end() && queued->is_boolean() && queued->get<bool>();
    active = std::move(incident);
}

}  // namespace quillmar::hardware
