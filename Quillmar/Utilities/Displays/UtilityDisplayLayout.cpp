#include "Quillmar/Utilities/Displays/UtilityDisplayLayout.h"

#include <limits>

#include "shared/Json/JsonFieldReader.h"

namespace quillmar::utilities::displays {
namespace {

using nlohmann::json;
using shared::JsonFieldReader;

// A whole number that must also fit the field's own width.
template <class Integer>
Integer fittedInteger(JsonFieldReader& reader, std::string_view key) {
    const std::int64_t value = reader.requiredInteger(key);
    if (value < static_cast<std::int64_t>(std::numeric_limits<Integer>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<Integer>::max())) {
        reader.fail(reader.memberPath(key) + " is out of range");
        return 0;
    }
    return static_cast<Integer>(value);
}

std::optional<DisplayLayout::State> stateFrom(const json& object) {
    if (!object.is_object()) return std::nullopt;
    JsonFieldReader state(object, "state");
    const json& identityObject = state.requiredObject("identity");
    const json& originObject = state.requiredObject("origin");
    const json& modeObject = state.requiredObject("mode");
    const std::int64_t rotation = state.requiredInteger("rotation");
    auto profile = state.optionalString("colorProfileURL");
    if (!state.ok() || !identityObject.is_object() || !originObject.is_object() || !modeObject.is_object())
        return std::nullopt;

    JsonFieldReader identity(identityObject, "identity");
    DisplayIdentity decodedIdentity{fittedInteger<std::uint32_t>(identity, "vendor"),
                                    fittedInteger<std::uint32_t>(identity, "model"),
                                    fittedInteger<std::uint32_t>(identity, "serial"), identity.requiredString("name"),
                                    identity.requiredBool("builtIn")};
    JsonFieldReader origin(originObject, "origin");
    DisplayLayout::Point point{fittedInteger<std::int32_t>(origin, "x"), fittedInteger<std::int32_t>(origin, "y")};
    JsonFieldReader mode(modeObject, "mode");
    DisplayMode decodedMode{fittedInteger<std::int32_t>(mode, "modeID"),
                            mode.requiredInteger("width"),
                            mode.requiredInteger("height"),
                            mode.requiredInteger("pixelWidth"),
                            mode.requiredInteger("pixelHeight"),
                            mode.requiredNumber("refreshRate")};
    if (!identity.ok() || !origin.ok() || !mode.ok()) return std::nullopt;
    return DisplayLayout::State{std::move(decodedIdentity), point, rotation, decodedMode, std::move(profile)};
}

}  // namespace

json DisplayLayout::toJson() const {
    json displaysJson = json::array();
    for (const auto& state : displays) {
        json entry{
            {"identity",
             {{"vendor", state.identity.vendor},
              {"model", state.identity.model},
              {"serial", state.identity.serial},
              {"name", state.identity.name},
              {"builtIn", state.identity.builtIn}}},
            {"origin", {{"x", state.origin.x}, {"y", state.origin.y}}},
            {"rotation", state.rotation},
            {"mode",
             {{"modeID", state.mode.modeID},
              {"width", state.mode.width},
              {"height", state.mode.height},
              {"pixelWidth", state.mode.pixelWidth},
              {"pixelHeight", state.mode.pixelHeight},
              {"refreshRate", state.mode.refreshRate}}},
        };
        if (state.colorProfileURL) entry["colorProfileURL"] = *state.colorProfileURL;
        displaysJson.push_back(std::move(entry));
    }
    return json{{"displays", std::move(displaysJson)}};
}

std::optional<DisplayLayout> DisplayLayout::fromJson(const json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto displays = object.find("displays");
    if (displays == object.end() || !displays->is_array()) return std::nullopt;
    DisplayLayout layout;
    for (const auto& entry : *displays) {
        auto state = stateFrom(entry);
        if (!state) return std::nullopt;
        layout.displays.push_back(std::move(*state));
    }
    return layout;
}

json BrightnessCalibration::toJson() const {
    return json{{"minimum", minimum}, {"midpoint", midpoint}, {"maximum", maximum}};
}

std::optional<BrightnessCalibration> BrightnessCalibration::fromJson(const json& object) {
    if (!object.is_object()) return std::nullopt;
    JsonFieldReader reader(object, "calibration");
    BrightnessCalibration calibration{fittedInteger<std::uint16_t>(reader, "minimum"),
                                      fittedInteger<std::uint16_t>(reader, "midpoint"),
                                      fittedInteger<std::uint16_t>(reader, "maximum")};
    if (!reader.ok()) return std::nullopt;
    return calibration;
}

}  // namespace quillmar::utilities::displays
