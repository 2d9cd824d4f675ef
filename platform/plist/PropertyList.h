#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmar::platform {

// Property lists (XML or binary) through libplist, mapped onto JSON values so that callers
// read and build them with the same code as every other record: dictionary <-> object,
// array <-> array, string, boolean, integer, real; data <-> binary; a date reads as its
// ISO 8601 text in UTC.
class PropertyList {
public:
    // Absent when the bytes are not a property list (or hold a kind JSON cannot carry).
    static std::optional<nlohmann::json> parse(std::string_view bytes);

    // The XML form; absent for values a property list cannot hold (null, negative integers).
    static std::optional<std::string> xml(const nlohmann::json& value);
    // The binary form ("bplist00"); absent for the same values as `xml`.
    static std::optional<std::string> binary(const nlohmann::json& value);
};

}  // namespace quillmar::platform
