/*
 * Reads typed values out of a JSON dictionary without throwing on missing or mistyped entries. The
 * typed readers look their key up through find, check the stored type and convert only what fits,
 * and the two-key forms chain two such reads. The dictionary is held by reference, so it must
 * outlive the object.
 */
#include "daemon/hardware/PowerSourceDescription.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace quillmar::hardware {

const nlohmann::json* PowerSourceDescription::find(const std::string& key) const {
    // Looking up a key is only valid on an object, so another kind of JSON value behaves like an
    // empty dictionary.
    if (!description_.is_object()) return nullptr;
    const auto found = description_.find(key);
    return found == description_.end() ? nullptr : &*found;
}

std::optional<int> PowerSourceDescription::intOptional(const std::string& key) const {
    const auto* value = find(key);
    if (!value || !value->is_number()) return std::nullopt;
    // Unsigned values are handled first because reading a very large one as signed 64-bit could
    // wrap into the accepted range.
    if (value->is_number_unsigned()) {
        const auto whole = value->get<std::uint64_t>();
        if (whole > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
        return static_cast<int>(whole);
    }
    if (value->is_number_integer()) {
        const auto whole = value->get<std::int64_t>();
        if (whole < INT_MIN || whole > INT_MAX) return std::nullopt;
        return static_cast<int>(whole);
    }
    // Cutting the fraction before the range check lets 2147483647.9 through as 2147483647, and
    // -1.7 becomes -1. The check must precede the cast, which is undefined outside the int range.
    const double whole = std::trunc(value->get<double>());
    if (!std::isfinite(whole) || whole < INT_MIN || whole > INT_MAX) return std::nullopt;
    return static_cast<int>(whole);
}

std::optional<bool> PowerSourceDescription::boolOptional(const std::string& key) const {
    const auto* value = find(key);
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    return std::nullopt;
}

std::optional<std::string> PowerSourceDescription::stringOptional(const std::string& key) const {
    const auto* value = find(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> PowerSourceDescription::doubleOptional(const std::string& key) const {
    const auto* value = find(key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<int> PowerSourceDescription::intOptional(const std::string& key, const std::string& fallback) const {
    // The fallback is also used when the first key exists but holds an unusable value, such as
    // text or a number too large for an int.
    if (auto value = intOptional(key)) return value;
    return intOptional(fallback);
}

std::optional<std::string> PowerSourceDescription::stringOptional(const std::string& key,
                                                                  const std::string& fallback) const {
    if (auto value = stringOptional(key)) return value;
    return stringOptional(fallback);
}

}  // namespace quillmar::hardware
