/*
 * Turns a smoke case's outcome into JSON and reads it back strictly. Both directions use the same
 * six member names and hand each write to VirtualSMCWrite, so a name changed on one side must
 * change on the other. Reading is all or nothing: one bad member or element discards the whole
 * result.
 */
#include "daemon/selftest/VirtualSMCSandboxResult.h"

namespace quillmar::selftest {

nlohmann::ordered_json VirtualSMCSandboxResult::toJson() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = id;
    object["title"] = title;
    object["passed"] = passed;
    object["detail"] = detail;
    // Set to an array before the loop so that a case without writes gives [] and not null, which
    // fromJson would refuse.
    object["writes"] = nlohmann::ordered_json::array();
    for (const auto& write : writes) object["writes"].push_back(write.toJson());
    object["unsafeEvents"] = unsafeEvents;
    return object;
}

std::optional<VirtualSMCSandboxResult> VirtualSMCSandboxResult::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto member = [&](const char* name) -> const nlohmann::json* {
        const auto found = object.find(name);
        return found != object.end() ? &*found : nullptr;
    };
    const auto* id = member("id");
    const auto* title = member("title");
    const auto* passed = member("passed");
    const auto* detail = member("detail");
    const auto* writes = member("writes");
    const auto* unsafeEvents = member("unsafeEvents");
    // Types are matched without conversion: a "passed" of 1 is refused, as only true or false is a
    // boolean.
    if (!id || !id->is_string() || !title || !title->is_string() || !passed || !passed->is_boolean() || !detail ||
        !detail->is_string() || !writes || !writes->is_array() || !unsafeEvents || !unsafeEvents->is_array()) {
        return std::nullopt;
    }
    VirtualSMCSandboxResult result{
        id->get<std::string>(), title->get<std::string>(), passed->get<bool>(), detail->get<std::string>(), {}, {}};
    for (const auto& element : *writes) {
        auto write = VirtualSMCWrite::fromJson(element);
        // Dropping just the bad write would make the case look as if it had written less than it
        // did.
        if (!write) return std::nullopt;
        result.writes.push_back(std::move(*write));
    }
    for (const auto& event : *unsafeEvents) {
        if (!event.is_string()) return std::nullopt;
        result.unsafeEvents.push_back(event.get<std::string>());
    }
    return result;
}

}  // namespace quillmar::selftest
