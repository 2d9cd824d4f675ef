/*
 * Converts daemon status records to and from JSON with two degrees of strictness. fromReply
 * accepts whatever the daemon sent and fills the gaps, while fromJson rejects a malformed record
 * and then uses fromReply for the actual reading.
 */
#include "Quillmar/ControlCore/DaemonStatus.h"

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {

DaemonStatus DaemonStatus::fromReply(const nlohmann::json& reply) {
    DaemonStatus status;
    status.status = shared::ReplyFields::text(reply, "status").value_or("error");
    status.cpu_temp = shared::ReplyFields::number(reply, "cpu_temp");
    status.fan0 = shared::ReplyFields::integer(reply, "fan0");
    status.fan1 = shared::ReplyFields::integer(reply, "fan1");
    status.battery_percent = shared::ReplyFields::integer(reply, "battery_percent");
    return status;
}

nlohmann::json DaemonStatus::toJson() const {
    // The status is written unconditionally because fromJson refuses a record without it; a
    // reading left out comes back as absent.
    nlohmann::json json = {{"status", status}};
    if (cpu_temp) json["cpu_temp"] = *cpu_temp;
    if (fan0) json["fan0"] = *fan0;
    if (fan1) json["fan1"] = *fan1;
    if (battery_percent) json["battery_percent"] = *battery_percent;
    return json;
}

std::optional<DaemonStatus> DaemonStatus::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto status = shared::ReplyFields::text(json, "status");
    if (!status) return std::nullopt;
    // A present optional of the wrong type fails the decode; null counts as absent.
    auto optionalOk = [&](std::string_view key, bool typeMatches) {
        auto found = json.find(key);
        return found == json.end() || found->is_null() || typeMatches;
    };
    // The types are checked before fromReply runs, since it would quietly turn a wrong type into
    // an absent reading. For {"status":"ok","fan0":"fast"}, fromReply gives a status without fan0,
    // but this function returns nothing.
    if (!optionalOk("cpu_temp", shared::ReplyFields::number(json, "cpu_temp").has_value()) ||
        !optionalOk("fan0", shared::ReplyFields::integer(json, "fan0").has_value()) ||
        !optionalOk("fan1", shared::ReplyFields::integer(json, "fan1").has_value()) ||
        !optionalOk("battery_percent", shared::ReplyFields::integer(json, "battery_percent").has_value()))
        return std::nullopt;
    DaemonStatus result = fromReply(json);
    result.status = *status;
    return result;
}

}  // namespace quillmar::controlcore
