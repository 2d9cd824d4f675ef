#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillmar::hardware {

// Typed reads of one power-source description (a text-keyed dictionary). A key that is
// missing or holds another type gives an absent value; a number where an integer is asked
// for counts by its integer part, and a number where a Boolean is asked for by being non-zero.
class PowerSourceDescription {
public:
    explicit PowerSourceDescription(const nlohmann::json& description) : description_(description) {}

    std::optional<int> intOptional(const std::string& key) const;
    std::optional<bool> boolOptional(const std::string& key) const;
    std::optional<std::string> stringOptional(const std::string& key) const;
    std::optional<double> doubleOptional(const std::string& key) const;

    // The first key that gives a value.
    std::optional<int> intOptional(const std::string& key, const std::string& fallback) const;
    std::optional<std::string> stringOptional(const std::string& key, const std::string& fallback) const;

private:
    const nlohmann::json* find(const std::string& key) const;

    const nlohmann::json& description_;
};

}  // namespace quillmar::hardware
