#include "daemon/store/DiagnosticEvent.h"

namespace quillmar::store {

namespace {

nlohmann::json textOrNull(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json DiagnosticEvent::toDictionary() const {
    return {
        {"id", id},
        {"type", type},
        {"policy_id", textOrNull(policyId)},
        {"trigger", textOrNull(trigger)},
        {"action", textOrNull(action)},
        {"result_state", resultState},
        {"summary", summary},
        {"payload", payload},
        {"synced", synced},
        {"created_at", createdAt},
    };
}

}  // namespace quillmar::store
