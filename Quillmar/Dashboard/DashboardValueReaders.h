#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmar::dashboard {

// Lenient reads of one value of a daemon reply, as the dashboard shows them: a value of
// another kind is converted where that makes sense, else the fallback is taken, so no refresh
// is ever aborted by a bad value. `value` is null when the key is missing; JSON null counts as
// missing.
class DashboardValueReaders {
public:
    using json = nlohmann::json;

    DashboardValueReaders() = delete;

    // The member `key` of `object`; null when it is missing or `object` is not an object.
    static const json* member(const json& object, std::string_view key);

    // A string as it is; a number, a Boolean, an object or an array as its text.
    static std::string stringValue(const json* value, std::string_view fallback);
    // An integer as it is; a finite floating value inside the 64-bit range truncated toward
    // zero; a string of an optional sign and decimal digits. Anything else: the fallback.
    static std::int64_t intValue(const json* value, std::int64_t fallback);
    // The same reading without a fallback: absent where that one takes the fallback.
    static std::optional<std::int64_t> optionalIntValue(const json* value);
    // A Boolean as it is; a string is true exactly for "true" and "1" (any other string is
    // false, not the fallback). Anything else: the fallback.
    static bool boolValue(const json* value, bool fallback);
    // A number as it is; a string holding one finite decimal number. Anything else: the
    // fallback.
    static double doubleValue(const json* value, double fallback);

    // A byte count as "3.2GB" (one decimal from 1 GiB up) or "512MB"; "-" when missing or
    // negative.
    static std::string formatBytes(const json* value);
    static std::string formatByteCount(double bytes);
};

}  // namespace quillmar::dashboard
