#include "Quillmar/ControlCore/PowerSourceInfo.h"

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {
namespace {

template <class T>
void putIfPresent(nlohmann::ordered_json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

// Reads an optional member: missing or null is fine, a present value must have the type.
template <class Read>
bool readOptional(const nlohmann::json& json, const char* key, Read read) {
    auto found = json.find(key);
    if (found == json.end() || found->is_null()) return true;
    return read();
}

}  // namespace

nlohmann::ordered_json PowerSourceInfo::toJson() const {
    nlohmann::ordered_json json;
    json["isCharging"] = isCharging;
    putIfPresent(json, "batteryPercent", batteryPercent);
    json["cycleCount"] = cycleCount;
    json["designCapacity"] = designCapacity;
    json["currentCapacity"] = currentCapacity;
    putIfPresent(json, "batteryMaximumCapacityPercent", batteryMaximumCapacityPercent);
    putIfPresent(json, "powerSourceState", powerSourceState);
    putIfPresent(json, "adapterWatts", adapterWatts);
    putIfPresent(json, "adapterType", adapterType);
    putIfPresent(json, "voltage", voltage);
    putIfPresent(json, "systemPowerWatts", systemPowerWatts);
    putIfPresent(json, "cpuPackagePowerWatts", cpuPackagePowerWatts);
    putIfPresent(json, "adapterCurrent", adapterCurrent);
    putIfPresent(json, "temperature", temperature);
    putIfPresent(json, "timeToFull", timeToFull);
    putIfPresent(json, "timeToEmpty", timeToEmpty);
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
    auto optionalInteger = [&](const char* key, std::optional<std::int64_t>& field) {
        ok = ok && readOptional(json, key, [&] { return (field = integer(json, key)).has_value(); });
    };
    auto optionalNumber = [&](const char* key, std::optional<double>& field) {
        ok = ok && readOptional(json, key, [&] { return (field = number(json, key)).has_value(); });
    };
    auto optionalText = [&](const char* key, std::optional<std::string>& field) {
        ok = ok && readOptional(json, key, [&] { return (field = text(json, key)).has_value(); });
    };
    optionalInteger("batteryPercent", info.batteryPercent);
    optionalNumber("batteryMaximumCapacityPercent", info.batteryMaximumCapacityPercent);
    optionalText("powerSourceState", info.powerSourceState);
    optionalInteger("adapterWatts", info.adapterWatts);
    optionalText("adapterType", info.adapterType);
    optionalNumber("voltage", info.voltage);
    optionalNumber("systemPowerWatts", info.systemPowerWatts);
    optionalNumber("cpuPackagePowerWatts", info.cpuPackagePowerWatts);
    optionalNumber("adapterCurrent", info.adapterCurrent);
    optionalNumber("temperature", info.temperature);
    optionalInteger("timeToFull", info.timeToFull);
    optionalInteger("timeToEmpty", info.timeToEmpty);
    if (!ok) return std::nullopt;
    return info;
}

}  // namespace quillmar::controlcore
