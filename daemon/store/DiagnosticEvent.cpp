/*
 * Converts an event row to the JSON object that eventLines writes as one line of the bundle.
 */
#include "daemon/store/DiagnosticEvent.h"

#include "shared/Json/JsonOptional.h"

namespace quillmar::store {

// The payload stays a string, so a stored {"a":1} is written as "{\"a\":1}" and a reader has to
// parse it a second time.
nlohmann::json DiagnosticEvent::toDictionary() const {
    return {
        {"id", id},
        {"type", type},
        {"policy_id", shared::orNull(policyId)},
        {"trigger", shared::orNull(trigger)},
        {"action", shared::orNull(action)},
        {"result_state", resultState},
        {"summary", summary},
        {"payload", payload},
        {"synced", synced},
        {"created_at", createdAt},
    };
}

}  // namespace quillmar::store
