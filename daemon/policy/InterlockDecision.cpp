/*
 * Writes an interlock decision as an ordered JSON object and reads it back from the same keys.
 * Reading checks one field after another and returns at the first that does not fit, so a caller
 * gets a whole decision or none, with an error naming the field. The action travels as its text
 * name.
 */
#include "daemon/policy/InterlockDecision.h"

namespace quillmar::policy {

nlohmann::ordered_json InterlockDecision::toJson() const {
    nlohmann::ordered_json out;
    out["id"] = id;
    out["severity"] = severity;
    out["action"] = rawValue(action);
    out["summary"] = summary;
    if (fanPercent) out["fanPercent"] = *fanPercent;
    if (chargeLimit) out["chargeLimit"] = *chargeLimit;
    return out;
}

std::optional<InterlockDecision> InterlockDecision::fromJson(const nlohmann::json& value, std::string* error) {
    // Returning the empty result from here lets each check report and leave in one statement; the
    // error pointer may be null.
    auto fail = [&](const std::string& why) -> std::optional<InterlockDecision> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!value.is_object()) return fail("decision: not an object");
    InterlockDecision decision;
    auto id = value.find("id");
    if (id == value.end() || !id->is_string()) return fail("decision.id: missing or not text");
    decision.id = id->get<std::string>();
    auto severity = value.find("severity");
    if (severity == value.end() || !severity->is_number_integer())
        return fail("decision.severity: missing or not an integer");
    decision.severity = severity->get<std::int64_t>();
    auto action = value.find("action");
    if (action == value.end() || !action->is_string()) return fail("decision.action: missing or not text");
    auto parsed = interlockActionFromRaw(action->get<std::string>());
    // An unknown name is refused and not read as "none", which would quietly drop a protective
    // action.
    if (!parsed) return fail("decision.action: unknown action");
    decision.action = *parsed;
    auto summary = value.find("summary");
    if (summary == value.end() || !summary->is_string()) return fail("decision.summary: missing or not text");
    decision.summary = summary->get<std::string>();
    // An explicit null is treated like a missing key. A fan percentage may be whole or fractional,
    // while the charge limit below takes 80 but refuses 80.5.
    if (auto fan = value.find("fanPercent"); fan != value.end() && !fan->is_null()) {
        if (!fan->is_number()) return fail("decision.fanPercent: not a number");
        decision.fanPercent = fan->get<double>();
    }
    if (auto limit = value.find("chargeLimit"); limit != value.end() && !limit->is_null()) {
        if (!limit->is_number_integer()) return fail("decision.chargeLimit: not an integer");
        decision.chargeLimit = limit->get<std::int64_t>();
    }
    return decision;
}

}  // namespace quillmar::policy
