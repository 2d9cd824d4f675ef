/*
 * Pulls typed members out of one JSON object and remembers the first thing that went wrong. A
 * getter looks its key up through present or required, checks the kind through ofKind or converts
 * through wholeNumber or number, and on a fault records a message and returns a neutral value such
 * as 0, false or an empty string. Reading therefore goes on after a fault, and the values mean
 * something only once ok() or finish has been asked at the end. The object is held by reference,
 * so it must outlive the reader and the references handed out.
 */
#include "shared/Json/JsonFieldReader.h"

#include <cmath>
#include <limits>

namespace quillmar::shared {
namespace {

// A function-local static gives requiredObject and requiredArray something to return by reference
// after a failure, so the caller never holds a reference to a temporary.
const nlohmann::json& nullValue() {
    static const nlohmann::json value;
    return value;
}

}  // namespace

JsonFieldReader::JsonFieldReader(const nlohmann::json& object, std::string path)
    : object_(object), path_(std::move(path)) {
    if (!object_.is_object()) error_ = (path_.empty() ? std::string("document") : path_) + ": expected an object";
}

std::string JsonFieldReader::memberPath(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void JsonFieldReader::fail(std::string message) {
    // An empty string is the mark for no failure, so a message must not be empty or ok() would
    // stay true.
    if (error_.empty()) error_ = std::move(message);
}

void JsonFieldReader::typeMismatch(std::string_view key, std::string_view expected) {
    fail(memberPath(key) + ": expected " + std::string(expected));
}

const nlohmann::json* JsonFieldReader::present(std::string_view key) {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

const nlohmann::json* JsonFieldReader::required(std::string_view key) {
    const nlohmann::json* value = present(key);
    // For a non-object the constructor has already recorded the failure, so only a missing member
    // of a real object is reported here.
    if (!value && object_.is_object()) fail(memberPath(key) + ": missing value");
    return value;
}

std::optional<std::int64_t> JsonFieldReader::wholeNumber(const nlohmann::json& value) {
    // is_number_integer is true for unsigned values too; those go to the range check below, since
    // 2^63 read directly as a signed number would not fit.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        // A float without a fraction counts as whole: 3.0 gives 3, 3.5 gives nothing. The checks
        // must precede the cast, because casting NaN or an out-of-range double to an integer is
        // undefined.
        double d = value.get<double>();
        // 2^63 is the first double beyond the range; the lower bound -2^63 is exact.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Integers are accepted as well, though beyond 2^53 they may be rounded; a string such as "42" is
// refused.
std::optional<double> JsonFieldReader::number(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

const nlohmann::json* JsonFieldReader::ofKind(const nlohmann::json* value, std::string_view key, KindTest isKind,
                                              std::string_view expected) {
    // A null pointer passes through without a message: required has already reported it, and for
    // an optional member absence is no fault.
    if (!value || (value->*isKind)()) return value;
    typeMismatch(key, expected);
    return nullptr;
}

std::string JsonFieldReader::requiredString(std::string_view key) {
    const nlohmann::json* value = ofKind(required(key), key, &nlohmann::json::is_string, "a string");
    return value ? value->get<std::string>() : std::string();
}

bool JsonFieldReader::requiredBool(std::string_view key) {
    const nlohmann::json* value = ofKind(required(key), key, &nlohmann::json::is_boolean, "a Boolean");
    return value ? value->get<bool>() : false;
}

std::int64_t JsonFieldReader::requiredInteger(std::string_view key) {
    const nlohmann::json* value = required(key);
    if (!value) return 0;
    auto whole = wholeNumber(*value);
    if (!whole) typeMismatch(key, "a whole number");
    return whole.value_or(0);
}

double JsonFieldReader::requiredNumber(std::string_view key) {
    const nlohmann::json* value = required(key);
    if (!value) return 0;
    auto result = number(*value);
    if (!result) typeMismatch(key, "a number");
    return result.value_or(0);
}

const nlohmann::json& JsonFieldReader::requiredObject(std::string_view key) {
    const nlohmann::json* value = ofKind(required(key), key, &nlohmann::json::is_object, "an object");
    return value ? *value : nullValue();
}

const nlohmann::json& JsonFieldReader::requiredArray(std::string_view key) {
    const nlohmann::json* value = ofKind(required(key), key, &nlohmann::json::is_array, "an array");
    return value ? *value : nullValue();
}

std::optional<std::string> JsonFieldReader::optionalString(std::string_view key) {
    const nlohmann::json* value = ofKind(present(key), key, &nlohmann::json::is_string, "a string");
    if (!value) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> JsonFieldReader::optionalBool(std::string_view key) {
    const nlohmann::json* value = ofKind(present(key), key, &nlohmann::json::is_boolean, "a Boolean");
    if (!value) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> JsonFieldReader::optionalInteger(std::string_view key) {
    const nlohmann::json* value = present(key);
    if (!value) return std::nullopt;
    auto whole = wholeNumber(*value);
    if (!whole) typeMismatch(key, "a whole number");
    // Empty after a mismatch just as for an absent member; only ok() tells the two apart.
    return whole;
}

const nlohmann::json* JsonFieldReader::optionalArray(std::string_view key) {
    return ofKind(present(key), key, &nlohmann::json::is_array, "an array");
}

}  // namespace quillmar::shared
