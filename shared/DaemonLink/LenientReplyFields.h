#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmar::shared {

// Lenient reads of one value of a daemon reply, as the dashboard reads them: a value of
// another kind is converted where that makes sense, so no refresh is ever aborted by a bad
// value. `value` is null when the key is missing; JSON null counts as missing. Each read gives
// nothing where the dashboard takes its fallback.
namespace LenientReplyFields {

using json = nlohmann::json;

// The member `key` of `object`; null when it is missing or `object` is not an object.
const json* member(const json& object, std::string_view key);

// A string as it is; a number, a Boolean, an object or an array as its text.
std::optional<std::string> text(const json* value);
// An integer as it is; a finite floating value inside the 64-bit range truncated toward
// zero; a string of an optional sign and decimal digits.
std::optional<std::int64_t> integer(const json* value);
// A Boolean as it is; a string is true exactly for "true" and "1" (any other string is
// false).
std::optional<bool> boolean(const json* value);
// A number as it is; a string holding one finite decimal number.
std::optional<double> number(const json* value);

// The same reads with the dashboard's fallback.
std::string stringValue(const json* value, std::string_view fallback);
std::int64_t intValue(const json* value, std::int64_t fallback);
bool boolValue(const json* value, bool fallback);
double doubleValue(const json* value, double fallback);

}  // namespace LenientReplyFields
}  // namespace quillmar::shared
