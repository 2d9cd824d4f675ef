/*
 * Converts the battery and adapter record to JSON and back. Five fields are required on reading;
 * the others may be missing or null, but one present with the wrong type rejects the whole record.
 * One visitor list drives both directions for most optional fields, so the writer and the reader
 * cannot disagree on a key. Reading fills a local record and hands it out only after the last
 * check.
 */
#include "Quillmar/ControlCore/PowerSourceInfo.h"

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {
namespace {

template <class T>
void putIfPresent(nlohmann::ordered_json& json, const char* key, const std::optional<T>& value) {
    // An absent value leaves its key out entirely; no null is written.
    if (value) json[key] = *value;
}

// Reads an optional member: missing or null is fine, a present value must have the type.
template <class Read>
bool readOptional(const nlohmann::json& json, const char* key, Read read) {
    // Assumes an object: the required reads in fromJson have already failed for a record without
    // its named members.
    auto found = json.find(key);
    if (found == json.end() || found->is_null()) return true;
    return read();
}

// The unnamed last parameter is there only for its type: passing the field itself picks the
// overload, and so the JSON type that is demanded.
std::optional<std::int64_t> valueOf(const nlohmann::json& json, const char* key, const std::optional<std::int64_t>&) {
    return shared::ReplyFields::integer(json, key);
}
std::optional<double> valueOf(const nlohmann::json& json, const char* key, const std::optional<double>&) {
    return shared::ReplyFields::number(json, key);
}
std::optional<std::string> valueOf(const nlohmann::json& json, const char* key, const std::optional<std::string>&) {
    return shared::ReplyFields::text(json, key);
}

// The optional fields after the capacities, in field order, each under its own name: written
// and read through this one list.
template <class Info, class Visit>
void forEachLaterOptionalField(Info& info, Visit visit) {
    // ordered_json keeps insertion order, so the order of these calls is the order of the written
    // keys.
    visit("batteryMaximumCapacityPercent", info.batteryMaximumCapacityPercent);
    visit("powerSourceState", info.powerSourceState);
    visit("adapterWatts", info.adapterWatts);
    visit("adapterType", info.adapterType);
    visit("voltage", info.voltage);
    visit("systemPowerWatts", info.systemPowerWatts);
    visit("cpuPackagePowerWatts", info.cpuPackagePowerWatts);
    visit("adapterCurrent", info.adapterCurrent);
    visit("temperature", info.temperature);
    visit("timeToFull", info.timeToFull);
    visit("timeToEmpty", info.timeToEmpty);
}

}  // namespace

nlohmann::ordered_json PowerSourceInfo::toJson() const {
    nlohmann::ordered_json json;
    json["isCharging"] = isCharging;
    putIfPresent(json, "batteryPercent", batteryPercent);
    json["cycleCount"] = cycleCount;
    json["designCapacity"] = designCapacity;
    json["currentCapacity"] = currentCapacity;
    // The generic lambda is instantiated for each optional type in the list; "condition" follows
    // afterwards to keep field order.
    forEachLaterOptionalField(*this, [&](const char* key, const auto& value) { putIfPresent(json, key, value); });
    json["condition"] = condition;
    return json;
}

std::optional<PowerSourceInfo> PowerSourceInfo::fromJson(const nlohmann::json& json) {
    using namespace shared::ReplyFields;
    PowerSourceInfo info;
    auto charging = boolean(json, "isCharging");
    auto cycles = integer(json, "cycleCount");
    auto design = integer(json, "designCapacity");
    auto current = integer(json, "currentCapacity");
    auto condition = text(json, "condition");
    if (!charging || !cycles || !design || !current || !condition) return std::nullopt;
    info.isCharging = *charging;
    info.cycleCount = *cycles;
    info.designCapacity = *design;
    info.currentCapacity = *current;
    info.condition = *condition;

    bool ok = true;
    auto readOptionalField = [&](const char* key, auto& field) {
        // Once one field fails, the short circuit skips the remaining reads. An empty result from
        // valueOf means a present value had the wrong type, since readOptional has already let
        // missing and null through.
        ok = ok && readOptional(json, key, [&] { return (field = valueOf(json, key, field)).has_value(); });
    };
    readOptionalField("batteryPercent", info.batteryPercent);
    forEachLaterOptionalField(info, readOptionalField);
    if (!ok) return std::nullopt;
    return info;
}

}  // namespace quillmar::controlcore
