/*
 * Converts a recorded write to JSON and back, with the same four member names on both sides.
 * Reading needs an object whose "success" is a boolean and whose other three members are strings;
 * extra members are ignored.
 */
#include "daemon/selftest/VirtualSMCWrite.h"

namespace quillmar::selftest {

nlohmann::ordered_json VirtualSMCWrite::toJson() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["key"] = key;
    object["value"] = value;
    object["success"] = success;
    object["note"] = note;
    return object;
}

std::optional<VirtualSMCWrite> VirtualSMCWrite::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    // Gives null for a missing member and for one that is not a string, so one test below covers
    // both.
    const auto text = [&](const char* name) -> const nlohmann::json* {
        const auto found = object.find(name);
        return found != object.end() && found->is_string() ? &*found : nullptr;
    };
    const auto* key = text("key");
    const auto* value = text("value");
    const auto success = object.find("success");
    const auto* note = text("note");
    if (!key || !value || success == object.end() || !success->is_boolean() || !note) return std::nullopt;
    return VirtualSMCWrite{key->get<std::string>(), value->get<std::string>(), success->get<bool>(),
                           note->get<std::string>()};
}

}  // namespace quillmar::selftest
