/*
 * Reads reply members that may arrive in another JSON type than expected. A lookup gives a pointer
 * that is null for a missing key, and the converters accept that null, so the two chain without a
 * check between them. The converters return nothing when no value can be had; the functions with a
 * fallback wrap them and fill it in. The pointer refers into the JSON object, which must outlive
 * it.
 */
#include "shared/DaemonLink/LenientReplyFields.h"

#include <array>
#include <charconv>
#include <cmath>

#include "shared/Text/DecimalText.h"

namespace quillmar::shared::LenientReplyFields {
namespace {

bool isMissing(const json* value) {
    return value == nullptr || value->is_null();
}

// The shortest text that reads back as the same number ("3.5", "2").
std::string shortestText(double number) {
    // The shortest form of a double needs at most 24 characters, so 64 are ample.
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    if (error != std::errc()) return {};
    return std::string(buffer.data(), end);
}

}  // namespace

const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text(const json* value) {
    if (isMissing(value)) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number_float()) return shortestText(value->get<double>());
    // Other types become compact JSON, such as true or [1,2]. Invalid UTF-8 inside them is
    // replaced, where the default handler would throw.
    return value->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::int64_t> integer(const json* value) {
    if (isMissing(value)) return std::nullopt;
    // Must come before the general integer test, which also accepts unsigned numbers and would let
    // one above INT64_MAX wrap to a negative.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        // Drops the fraction toward zero: 3.9 gives 3 and -3.9 gives -3.
        const double number = std::trunc(value->get<double>());
        // 2^63 itself is out of range.
        if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_string()) return DecimalText::parseInteger(value->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<bool> boolean(const json* value) {
    if (isMissing(value)) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        // Any other string, even "TRUE" or "yes", is a definite false, so a fallback does not
        // apply to it. A JSON number 1, unlike the string "1", gives nothing.
        return text == "true" || text == "1";
    }
    return std::nullopt;
}

std::optional<double> number(const json* value) {
    if (isMissing(value)) return std::nullopt;
    // Integers are taken too; beyond 2^53 they may be rounded.
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return DecimalText::parseDecimal(value->get_ref<const std::string&>());
    return std::nullopt;
}

std::string stringValue(const json* value, std::string_view fallback) {
    // The fallback serves a missing or null member only; an empty string in the reply stays empty.
    return text(value).value_or(std::string(fallback));
}

std::int64_t intValue(const json* value, std::int64_t fallback) {
    return integer(value).value_or(fallback);
}

bool boolValue(const json* value, bool fallback) {
    return boolean(value).value_or(fallback);
}

double doubleValue(const json* value, double fallback) {
    return number(value).value_or(fallback);
}

}  // namespace quillmar::shared::LenientReplyFields
