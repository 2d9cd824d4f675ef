/*
 * Reads values out of loosely typed JSON requests and builds curve points, fan curves and fleet
 * device records from them. Two typing rules live side by side: numeric, used for curve points,
 * also takes decimal strings, while the key readers built on member accept no number written as a
 * string. A missing or mistyped value comes back as an empty optional or a default, not as an
 * exception. decodeCurve sends the elements through decodePoint and hands those that decode to
 * normalizeCurvePoints, which leaves the final shape to CurveNormalForm.
 */
#include "daemon/service/IPCRequestValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "shared/DaemonLink/DaemonFields.h"
#include "shared/FanCurve/CurveNormalForm.h"
#include "shared/FanCurve/FanCurveSettings.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::service {
namespace {

using fancurve::CurvePoint;
using fancurve::FanCurveSettings;

// A plain comparison is defined for negative char values too, which std::isdigit is not.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Optional sign, digits with an optional fraction (or a fraction alone), optional exponent.
// Spellings such as "nan", "inf", hexadecimal or surrounding blanks are not decimal numbers.
bool isDecimalNumber(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-" stop here.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < text.size() && isDigit(text[i])) ++i, ++exponentDigits;
        // "1e" and "1e+" are refused as a whole; from_chars alone would read the 1 and stop.
        if (exponentDigits == 0) return false;
    }
    return i == text.size();
}

std::optional<double> parseDecimal(std::string_view text) {
    // The spelling is checked first because from_chars would accept "inf" and "nan". It also
    // guarantees that the text is not empty, which front() below needs.
    if (!isDecimalNumber(text)) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);  // from_chars takes no plus sign
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A well-spelt number can still fail here: "1e999" is out of range for a double.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::string> stringMember(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The pointer leads into the request itself, so it is valid only while the request lives
// unchanged.
const nlohmann::json* member(const nlohmann::json& request, std::string_view key) {
    if (!request.is_object()) return nullptr;
    const auto found = request.find(key);
    return found == request.end() ? nullptr : &*found;
}

// An absent key reads as null, which no decoder takes for a value.
const nlohmann::json& valueOrNull(const nlohmann::json& object, std::string_view key) {
    // Static because a reference to it is returned; a local value would be gone by the time the
    // caller reads it.
    static const nlohmann::json kAbsent;
    const auto found = object.find(key);
    return found == object.end() ? kAbsent : *found;
}

bool isArrayOfObjects(const nlohmann::json& value) {
    // An empty array passes, since all_of holds for no elements, so decodeCurve normalises zero
    // points under the given name.
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const nlohmann::json& e) { return e.is_object(); });
}

}  // namespace

std::optional<double> numeric(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return parseDecimal(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::vector<CurvePoint> normalizeCurvePoints(const std::vector<CurvePoint>& requested) {
    return fancurve::CurveNormalForm::fivePoints(requested, fancurve::CurveNormalForm::kEditorRise);
}

store::FleetDeviceSetting decodeFleetDevice(const nlohmann::json& request) {
    static const nlohmann::json kEmptyObject = nlohmann::json::object();
    // A request that is not an object is read as an empty one and yields a device made of defaults
    // only.
    const nlohmann::json& object = request.is_object() ? request : kEmptyObject;

    store::FleetDeviceSetting device;
    // Without a string id, decoding the same request twice gives two different ids. An empty
    // string counts as present and is kept.
    device.id = stringMember(object, "id").value_or(shared::Uuid::random().string());
    device.displayName =
        stringMember(object, "display_name").value_or(stringMember(object, "displayName").value_or("Quillmar device"));
    device.address = stringMember(object, "address").value_or("");
    auto enabled = object.find("enabled");
    // Stricter than booleanValue: only a JSON Boolean counts, so 0 or "false" leaves the device
    // enabled.
    device.enabled = enabled != object.end() && enabled->is_boolean() ? enabled->get<bool>() : true;
    device.role = stringMember(object, "role");
    return device;
}

std::optional<std::int64_t> integerValue(const nlohmann::json& request, std::string_view key) {
    const auto* value = member(request, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    if (value->is_number_integer()) {
        // Values above the signed maximum would wrap to negative ones: 9223372036854775807 passes,
        // 9223372036854775808 is treated as missing.
        if (value->is_number_unsigned() &&
            value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value->get<std::int64_t>();
    }
    // Numbers written as 3.0 or 1e3 arrive as doubles and are accepted as 3 and 1000, while 3.5 is
    // not. The range test must precede the cast, because converting an out-of-range double to an
    // integer is undefined.
    const double number = value->get<double>();
    // Whole and within range; 2^63 itself does not fit.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2233720368547758e18 ||
        number >= 9.2233720368547758e18) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

std::optional<double> numberValue(const nlohmann::json& request, std::string_view key) {
    const auto* value = member(request, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<bool> booleanValue(const nlohmann::json& request, std::string_view key) {
    const auto* value = member(request, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (!value->is_number()) return std::nullopt;
    // Going through double lets 1.0 count as true; 2 or 0.5 gives nothing instead of being taken
    // for true.
    const double number = value->get<double>();
    if (number == 0) return false;
    if (number == 1) return true;
    return std::nullopt;
}

std::optional<std::string> textValue(const nlohmann::json& request, std::string_view key) {
    const auto* value = member(request, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<CurvePoint> decodePoint(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    // The two values are typed independently, so a temperature of "60" with a fan value of 45
    // decodes.
    const auto temperature = numeric(valueOrNull(object, shared::DaemonField::pointTemperature));
    const auto fan = numeric(valueOrNull(object, shared::DaemonField::pointFan));
    if (!temperature || !fan) return std::nullopt;
    return CurvePoint::make(*temperature, *fan);
}

FanCurveSettings decodeCurve(const std::string& name, const nlohmann::json& rawPoints) {
    // The preset keeps its own name here; the requested one is not applied.
    if (!isArrayOfObjects(rawPoints)) return FanCurveSettings::defaultBalanced();
    std::vector<CurvePoint> points;
    for (const auto& raw : rawPoints) {
        // A point that does not decode is skipped without failing the curve: three objects, one of
        // them lacking its fan value, leave two points to normalise.
        if (auto point = decodePoint(raw)) points.push_back(*point);
    }
    FanCurveSettings curve;
    curve.name = name;
    curve.points = normalizeCurvePoints(points);
    return curve;
}

}  // namespace quillmar::service
