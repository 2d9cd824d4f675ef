/*
 * Turns a battery sample into a JSON object and back. Reading is all or nothing: a field that
 * fails its check yields an empty optional, so no half-filled record reaches the caller.
 */
#include "Quillmar/Power/BatteryTelemetryRecord.h"

#include <chrono>

#include "platform/core/InternetDate.h"
#include "shared/Json/JsonFieldReader.h"

namespace quillmar::power {

using shared::JsonFieldReader;

// Keeps any fraction of a second; two samples with the same timestamp share an id.
double BatteryTelemetryRecord::id() const {
    return std::chrono::duration<double>(timestamp.time_since_epoch()).count();
}

nlohmann::ordered_json BatteryTelemetryRecord::toJson() const {
    // The ordered variant writes keys in insertion order, so the order of these assignments shows
    // in the output.
    nlohmann::ordered_json json;
    json["timestamp"] = platform::InternetDate::format(timestamp);
    json["percent"] = percent;
    if (temperature) json["temperature"] = *temperature;
    json["isCharging"] = isCharging;
    return json;
}

std::optional<BatteryTelemetryRecord> BatteryTelemetryRecord::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto timestamp = json.find("timestamp");
    const auto percent = json.find("percent");
    const auto isCharging = json.find("isCharging");
    if (timestamp == json.end() || !timestamp->is_string()) return std::nullopt;
    if (percent == json.end() || isCharging == json.end() || !isCharging->is_boolean()) return std::nullopt;

    BatteryTelemetryRecord record;
    const auto date = platform::InternetDate::parse(timestamp->get<std::string>());
    const auto whole = JsonFieldReader::wholeNumber(*percent);
    // Out-of-range charge is rejected, not clamped: 101 gives no record.
    if (!date || !whole || *whole < 0 || *whole > 100) return std::nullopt;
    record.timestamp = *date;
    record.percent = *whole;
    record.isCharging = isCharging->get<bool>();
    if (const auto temperature = json.find("temperature"); temperature != json.end() && !temperature->is_null()) {
        const auto value = JsonFieldReader::number(*temperature);
        // A temperature of the wrong type drops the whole sample, whereas a missing or null one
        // just stays empty.
        if (!value) return std::nullopt;
        record.temperature = *value;
    }
    return record;
}

}  // namespace quillmar::power
