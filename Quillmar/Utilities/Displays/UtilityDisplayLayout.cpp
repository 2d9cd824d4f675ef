/*
 * Converts display layouts and brightness calibrations to and from JSON and maps brightness
 * between a 0 to 1 scale and a monitor's raw units. Decoding is strict: a wrong type, an
 * out-of-range number or inconsistent values give nothing instead of a partly filled object.
 * Layouts pass through one sort, so that equal arrangements compare equal. Identity strings built
 * here serve to detect duplicate displays and to key calibrations.
 */
#include "Quillmar/Utilities/Displays/UtilityDisplayLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "shared/Json/JsonFieldReader.h"

namespace quillmar::utilities::displays {
namespace {

using nlohmann::json;
using shared::JsonFieldReader;

// A whole number that must also fit the field's own width.
template <class Integer>
Integer fittedInteger(JsonFieldReader& reader, std::string_view key) {
    const std::int64_t value = reader.requiredInteger(key);
    // Both limits are widened to 64 bits, so the comparison is signed throughout: for a uint32
    // field -1 and 4294967296 are refused, while 4294967295 passes.
    if (value < static_cast<std::int64_t>(std::numeric_limits<Integer>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<Integer>::max())) {
        // The error is recorded in the reader and the 0 is only a filler, so callers must check
        // ok() before using any value.
        reader.fail(reader.memberPath(key) + " is out of range");
        return 0;
    }
    return static_cast<Integer>(value);
}

// Decodes one display in two stages: first the outer members, then the fields of the three nested
// objects. Any failure rejects the whole state.
std::optional<DisplayLayout::State> stateFrom(const json& object) {
    if (!object.is_object()) return std::nullopt;
    JsonFieldReader state(object, "state");
    const json& identityObject = state.requiredObject("identity");
    const json& originObject = state.requiredObject("origin");
    const json& modeObject = state.requiredObject("mode");
    const std::int64_t rotation = state.requiredInteger("rotation");
    auto profile = state.optionalString("colorProfileURL");
    // The nested readers below need real objects, so this check has to come before they are built.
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
    // Checked once after all fields are read, because a failed field still leaves a filler in the
    // structs above.
    if (!identity.ok() || !origin.ok() || !mode.ok()) return std::nullopt;
    // Accepts exactly 0, 90, 180 and 270. The sign needs its own test, since -90 % 90 is 0 as
    // well.
    if (!decodedMode.isSane() || rotation % 90 != 0 || rotation < 0 || rotation >= 360) return std::nullopt;
    return DisplayLayout::State{std::move(decodedIdentity), point, rotation, decodedMode, std::move(profile)};
}

}  // namespace

// Halves move away from zero whatever the floating-point rounding mode: 2.5 gives 3 and -2.5 gives
// -3.
double roundHalfAway(double value) {
    return std::round(value);
}

// Builds a name from the identity numbers alone: vendor 1, model 2, serial 3 on an external
// display gives "Display-1-2-3-0". The last digit is 1 for built-in, the reverse of sortKey().
std::string DisplayIdentity::synthesizedName(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial,
                                             bool builtIn) {
    return "Display-" + std::to_string(vendor) + "-" + std::to_string(model) + "-" + std::to_string(serial) + "-" +
           (builtIn ? "1" : "0");
}

// Free text comes last, after fields that contain no dash, so a dash in the name cannot make two
// different identities share a key. Vendor 1, model 2, serial 3, external, named "A" gives
// "1-2-3-1-A".
std::string DisplayIdentity::sortKey() const {
    return std::to_string(vendor) + "-" + std::to_string(model) + "-" + std::to_string(serial) + "-" +
           (builtIn ? "0" : "1") + "-" + name;
}

// Bounds every size to 1 through 32767 and the refresh rate to 0 through 1000, both ends included.
// A rate of 0 therefore passes, while NaN and infinity do not.
bool DisplayMode::isSane() const {
    constexpr std::int64_t largest = 32767;  // the widest screen an X server can address
    const auto fits = [](std::int64_t size) { return size >= 1 && size <= largest; };
    return fits(width) && fits(height) && fits(pixelWidth) && fits(pixelHeight) && std::isfinite(refreshRate) &&
           refreshRate >= 0 && refreshRate <= 1000;
}

// The sort is stable, so states whose identities compare equal keep the order they came in.
DisplayLayout DisplayLayout::sorted(std::vector<State> states) {
    std::stable_sort(states.begin(), states.end(),
                     [](const State& a, const State& b) { return a.identity < b.identity; });
    return DisplayLayout{std::move(states)};
}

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
        // Left out entirely when there is no profile, rather than written as null; the decoder
        // reads the member as optional.
        if (state.colorProfileURL) entry["colorProfileURL"] = *state.colorProfileURL;
        displaysJson.push_back(std::move(entry));
    }
    return json{{"displays", std::move(displaysJson)}};
}

// All or nothing: one bad entry discards the layout, since a partial one would describe a
// different set of displays. An empty array is accepted and gives a layout without displays.
std::optional<DisplayLayout> DisplayLayout::fromJson(const json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto displays = object.find("displays");
    if (displays == object.end() || !displays->is_array()) return std::nullopt;
    std::vector<State> states;
    std::set<std::string> seen;
    for (const auto& entry : *displays) {
        auto state = stateFrom(entry);
        // Two states for one display can never be applied, and would never match a capture.
        if (!state || !seen.insert(state->identity.sortKey()).second) return std::nullopt;
        states.push_back(std::move(*state));
    }
    // A capture is always sorted; a stored layout in another order would never compare equal
    // and would be re-applied at every check.
    return sorted(std::move(states));
}

json BrightnessCalibration::toJson() const {
    return json{{"minimum", minimum}, {"midpoint", midpoint}, {"maximum", maximum}};
}

// Requires all three points to fit 16 bits and to be in order. Equal neighbours are allowed, so a
// flat half of the curve is valid.
std::optional<BrightnessCalibration> BrightnessCalibration::fromJson(const json& object) {
    if (!object.is_object()) return std::nullopt;
    JsonFieldReader reader(object, "calibration");
    BrightnessCalibration calibration{fittedInteger<std::uint16_t>(reader, "minimum"),
                                      fittedInteger<std::uint16_t>(reader, "midpoint"),
                                      fittedInteger<std::uint16_t>(reader, "maximum")};
    if (!reader.ok()) return std::nullopt;
    // Only a validated calibration is ever stored; anything else is damage, and would map
    // brightness outside the monitor's range.
    if (calibration.minimum > calibration.midpoint || calibration.midpoint > calibration.maximum) return std::nullopt;
    return calibration;
}

// Turns three fractions into raw points for one monitor: 0.25, 0.5 and 1 with a hardware maximum
// of 80 give 20, 40 and 80. A maximum of 0, a non-finite fraction or points out of order give
// nothing.
std::optional<BrightnessCalibration> BrightnessCalibration::fromNormalized(double normalizedMinimum,
                                                                           double normalizedMidpoint,
                                                                           double normalizedMaximum,
                                                                           std::uint16_t hardwareMaximum) {
    const double a = normalizedMinimum;
    const double m = normalizedMidpoint;
    const double top = normalizedMaximum;
    if (hardwareMaximum == 0 || !std::isfinite(a) || !std::isfinite(m) || !std::isfinite(top)) return std::nullopt;
    // Keeping every fraction within 0 to 1 also keeps the scaled result at or below
    // hardwareMaximum, so the 16-bit cast cannot overflow.
    if (!(0 <= a && a <= m && m <= top && top <= 1)) return std::nullopt;
    const auto scaled = [&](double fraction) {
        return static_cast<std::uint16_t>(roundHalfAway(fraction * hardwareMaximum));
    };
    BrightnessCalibration calibration{scaled(a), scaled(m), scaled(top)};
    if (calibration.minimum > calibration.midpoint || calibration.midpoint > calibration.maximum) return std::nullopt;
    return calibration;
}

std::uint16_t BrightnessCalibration::value(double x) const {
    double result = 0;
    // NaN is caught first because all the later comparisons would be false for it and it would
    // reach the last formula. It maps to the minimum, like values below 0.
    if (std::isnan(x) || x < 0)
        result = minimum;
    else if (x >= 1)
        result = maximum;
    else if (x <= 0.5)
        result = minimum + 2 * x * (double(midpoint) - double(minimum));
    else
        result = midpoint + 2 * (x - 0.5) * (double(maximum) - double(midpoint));
    // A damaged calibration (points out of order) must still give a value the monitor takes.
    return static_cast<std::uint16_t>(std::clamp(roundHalfAway(result), 0.0, 65535.0));
}

// The inverse of value(), up to rounding: with points 20, 40 and 100, raw 30 gives 0.5 * 10 / 20 =
// 0.25 and raw 70 gives 0.5 + 0.5 * 30 / 60 = 0.75. Readings outside the calibrated range are
// first pulled to its ends, so raw 10 gives 0.
double BrightnessCalibration::normalizedValue(std::uint16_t raw) const {
    double v = std::max(raw, minimum);
    v = std::min(v, double(maximum));
    double result = 0;
    // Here v is at most maximum, so being above midpoint means the upper divisor is positive. When
    // minimum and midpoint coincide the lower half has no width, and 0.5 is returned instead of
    // dividing by zero.
    if (v > midpoint)
        result = 0.5 + 0.5 * (v - midpoint) / (double(maximum) - double(midpoint));
    else if (minimum >= midpoint)
        result = 0.5;
    else
        result = 0.5 * (v - minimum) / (double(midpoint) - double(minimum));
    // Last guard on the result, so that callers get a finite number between 0 and 1.
    return std::isfinite(result) ? std::clamp(result, 0.0, 1.0) : 0.0;
}

// Gives a key such as "1:2:3" (vendor, model, serial) only to displays it identifies without
// doubt. The others are missing from the map, so callers must expect ids without a key.
std::map<std::uint32_t, std::string> calibrationIdentityKeys(const std::map<std::uint32_t, DisplayIdentity>& displays) {
    std::map<std::uint32_t, std::string> keys;
    for (const auto& [id, identity] : displays) {
        // A serial of 0 is treated as telling nothing about which unit it is, so such a monitor
        // gets no key even when it is the only one connected.
        if (identity.builtIn || identity.serial == 0) continue;
        // The count includes the display itself, so 1 means unique. With two identical monitors
        // both count 2 and neither gets a key, which keeps them from sharing one calibration.
        // Names are not compared.
        const auto twins = std::count_if(displays.begin(), displays.end(), [&](const auto& entry) {
            const DisplayIdentity& other = entry.second;
            return !other.builtIn && other.vendor == identity.vendor && other.model == identity.model &&
                   other.serial == identity.serial;
        });
        if (twins == 1)
            keys[id] = std::to_string(identity.vendor) + ":" + std::to_string(identity.model) + ":" +
                       std::to_string(identity.serial);
    }
    return keys;
}

}  // namespace quillmar::utilities::displays
