/*
 * Converts a fan sample to and from a flat JSON object. Reading is strict: one missing or unusable
 * required field rejects the whole sample instead of leaving a default in it.
 */
#include "Quillmar/ControlCore/ObservedMacOSFanPoint.h"

#include "platform/core/InternetDate.h"
#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {

nlohmann::json ObservedMacOSFanPoint::toJson() const {
    nlohmann::json json = {{"timestamp", platform::InternetDate::format(timestamp)},
                           {"temperature", temperature},
                           {"fanPercent", fanPercent},
                           {"rpm", rpm},
                           {"fanMaxRPM", fanMaxRPM}};
    if (dominantSensor) json["dominantSensor"] = *dominantSensor;
    return json;
}

std::optional<ObservedMacOSFanPoint> ObservedMacOSFanPoint::fromJson(const nlohmann::json& json) {
    auto stamp = shared::ReplyFields::text(json, "timestamp");
    auto time = stamp ? platform::InternetDate::parse(*stamp) : std::nullopt;
    auto temperature = shared::ReplyFields::number(json, "temperature");
    auto fanPercent = shared::ReplyFields::number(json, "fanPercent");
    auto rpm = shared::ReplyFields::integer(json, "rpm");
    auto fanMaxRPM = shared::ReplyFields::integer(json, "fanMaxRPM");
    if (!time || !temperature || !fanPercent || !rpm || !fanMaxRPM) return std::nullopt;
    // The values go in by position, so their order must match the field declarations; swapping
    // temperature and fanPercent, both doubles, would still compile.
    ObservedMacOSFanPoint point{*time, *temperature, *fanPercent, *rpm, *fanMaxRPM, std::nullopt};
    // A null reads as absent, but a value of another type, such as the number 5, rejects the
    // sample.
    if (auto sensor = json.find("dominantSensor"); sensor != json.end() && !sensor->is_null()) {
        if (!sensor->is_string()) return std::nullopt;
        point.dominantSensor = sensor->get<std::string>();
    }
    return point;
}

}  // namespace quillmar::controlcore
