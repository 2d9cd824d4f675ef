#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::shell {

// The exact shapes the ten carried-over preferences are stored in. A value is given as a
// property-list object mapped onto JSON (data as JSON binary), as the hand-over carries it.
// Every rule answers a verdict and never throws, whatever it is given.
class DebugSettingsValueRules {
public:
    DebugSettingsValueRules() = delete;

    static const std::set<std::string>& allowedKeys();
    static const std::set<std::string>& mouseToggles();

    // The rule of `key` for `value`; a key outside the ten is invalid.
    static bool valid(const nlohmann::json& value, const std::string& key);

    // Not empty after trimming, at most `max` user-perceived characters, valid UTF-8 and free
    // of control and format characters.
    static bool text(const nlohmann::json& value, std::size_t max);
    // At most 1024 texts of at most 1024 characters each.
    static bool strings(const nlohmann::json& value);
    // A finite number (never a boolean) inside [low, high].
    static bool number(const nlohmann::json& value, double low, double high);
    // A whole, non-negative number up to the largest double below 2^63.
    static std::optional<std::int64_t> integer(const nlohmann::json& value);
    // Mouse feature switches: known identifiers to booleans.
    static bool flags(const nlohmann::json& value);
    // One equaliser selection (preset, ten gains, output gain, clipping).
    static bool selection(const nlohmann::json& value);
    // The equaliser's whole stored state.
    static bool equalizer(const nlohmann::json& value);
};

}  // namespace quillmar::shell
