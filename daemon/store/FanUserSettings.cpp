/*
 * Converts the fan settings to and from the settings file's camelCase form, and to a snake_case
 * form for output. Reading goes through one JsonFieldReader, which gathers failures until finish
 * delivers the result.
 */
#include "daemon/store/FanUserSettings.h"

#include "shared/Json/JsonFieldReader.h"

namespace quillmar::store {
namespace {

// Reads one curve and reports its problems through the shared reader. The empty-brace results are
// placeholders: the failure noted on the reader is what counts, not the returned curve.
fancurve::FanCurveSettings readCurve(shared::JsonFieldReader& reader, std::string_view key) {
    const nlohmann::json& value = reader.requiredObject(key);
    // The value may be used as an object only while the reader has no failure.
    if (!reader.ok()) return {};
    std::string error;
    auto curve = fancurve::FanCurveSettings::fromJson(value, &error, reader.memberPath(key));
    if (!curve) {
        reader.fail(error);
        return {};
    }
    return std::move(*curve);
}

}  // namespace

nlohmann::json FanUserSettings::toFileJson() const {
    return {{"mode", mode},
            {"unified", unified},
            {"leftCurve", leftCurve.toSortedJson()},
            {"rightCurve", rightCurve.toSortedJson()},
            {"presetName", presetName},
            {"smartAppPreset", smartAppPreset}};
}

// The keys must match those of toFileJson exactly. All six are read as required, so a new field
// added in the same way would also be demanded of files saved before it existed.
std::optional<FanUserSettings> FanUserSettings::fromFileJson(const nlohmann::json& value, const std::string& path,
                                                             std::string* error) {
    shared::JsonFieldReader reader(value, path);
    FanUserSettings fan;
    fan.mode = reader.requiredString("mode");
    fan.unified = reader.requiredBool("unified");
    fan.leftCurve = readCurve(reader, "leftCurve");
    fan.rightCurve = readCurve(reader, "rightCurve");
    fan.presetName = reader.requiredString("presetName");
    fan.smartAppPreset = reader.requiredBool("smartAppPreset");
    return reader.finish(fan, error);
}

nlohmann::json FanUserSettings::toDictionary() const {
    return {{"mode", mode},
            {"unified", unified},
            {"left_curve", leftCurve.toDictionary()},
            {"right_curve", rightCurve.toDictionary()},
            {"preset_name", presetName},
            {"smart_app_preset", smartAppPreset}};
}

}  // namespace quillmar::store
