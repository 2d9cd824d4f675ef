/*
 * Connects published settings to the defaults store in both directions. The bind overloads
 * subscribe a writer for the property's type and keep the subscription in this object; the restore
 * functions read a stored value, convert it through the static readers and assign it. Assigning to
 * a property that is already bound also runs its writer, so the converted value is stored again in
 * the property's own type.
 */
#include "Quillmar/ControlCore/DefaultsBinding.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace quillmar::controlcore {

using nlohmann::json;

bool DefaultsBinding::storedBool(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        // The unsigned char parameter matters: tolower() is undefined for negative values, which
        // plain char can hold for non-ASCII text.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        if (text == "yes" || text == "true") return true;
        // Other text counts by its leading integer: "1" is true, while "0", "no" and empty text
        // are false.
        return std::atoll(text.c_str()) != 0;
    }
    return false;
}

std::int64_t DefaultsBinding::storedInteger(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Integers return before the double path, which could not hold values above 2^53 exactly.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    double number = 0;
    if (value.is_number_float()) number = value.get<double>();
    if (value.is_string()) number = std::strtod(value.get<std::string>().c_str(), nullptr);
    // The bound lies just under the int64 limit of about 9.22e18, so the cast below stays defined.
    // Text such as "inf" or "nan" parses to a non-finite number and gives 0; "12.7" gives 12.
    if (!std::isfinite(number) || std::abs(number) >= 9.0e18) return 0;
    return static_cast<std::int64_t>(number);
}

double DefaultsBinding::storedDouble(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return std::strtod(value.get<std::string>().c_str(), nullptr);
    return 0;
}

void DefaultsBinding::bind(base::Published<bool>& property, std::string key) {
    // The explicit <bool> selects the template, whose T cannot be deduced from a lambda. The
    // lambda holds `this`, so the binding must stay alive while the subscription can fire.
    bind<bool>(property, [this, key = std::move(key)](const bool& value) { defaults_.setBoolean(key, value); });
}

void DefaultsBinding::bind(base::Published<std::int64_t>& property, std::string key) {
    bind<std::int64_t>(property,
                       [this, key = std::move(key)](const std::int64_t& value) { defaults_.setInteger(key, value); });
}

void DefaultsBinding::bind(base::Published<double>& property, std::string key) {
    bind<double>(property, [this, key = std::move(key)](const double& value) { defaults_.setNumber(key, value); });
}

void DefaultsBinding::bind(base::Published<std::string>& property, std::string key) {
    bind<std::string>(property,
                      [this, key = std::move(key)](const std::string& value) { defaults_.setString(key, value); });
}

void DefaultsBinding::restore(base::Published<bool>& property, const std::string& key) const {
    if (auto stored = defaults_.value(key)) property.set(storedBool(*stored));
}

void DefaultsBinding::restore(base::Published<std::int64_t>& property, const std::string& key) const {
    if (auto stored = defaults_.value(key)) property.set(storedInteger(*stored));
}

void DefaultsBinding::restore(base::Published<double>& property, const std::string& key) const {
    if (auto stored = defaults_.value(key)) property.set(storedDouble(*stored));
}

void DefaultsBinding::restoreMigrated(base::Published<bool>& property, const std::string& key,
                                      const std::string& legacyKey) const {
    auto stored = defaults_.value(key);
    // The legacy key is used only when the current one is missing, so a stored false under the
    // current key still wins over a legacy true.
    if (!stored) stored = defaults_.value(legacyKey);
    if (stored) property.set(storedBool(*stored));
}

}  // namespace quillmar::controlcore
