#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shared/Json/JsonFieldReader.h"

namespace quillmar::shared {

// A stored record lists its members once, in `Record::fields(record, visit)` (visit(key, member)
// for each, in the order they are read), and both directions follow that one list: written with
// every present member (an absent optional is left out), read under JsonFieldReader's rules (an
// optional may be absent or null, every other member is required).
namespace json_record {

inline void read(JsonFieldReader& reader, std::string_view key, std::string& into) {
    into = reader.requiredString(key);
}
inline void read(JsonFieldReader& reader, std::string_view key, bool& into) {
    into = reader.requiredBool(key);
}
inline void read(JsonFieldReader& reader, std::string_view key, std::int64_t& into) {
    into = reader.requiredInteger(key);
}
inline void read(JsonFieldReader& reader, std::string_view key, std::optional<std::string>& into) {
    into = reader.optionalString(key);
}

template <typename T>
void write(nlohmann::json& object, std::string_view key, const T& value) {
    object[std::string(key)] = value;
}
template <typename T>
void write(nlohmann::json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = *value;
}

}  // namespace json_record

template <typename Record>
nlohmann::json writeRecord(const Record& record) {
    nlohmann::json object = nlohmann::json::object();
    Record::fields(record,
                   [&object](std::string_view key, const auto& member) { json_record::write(object, key, member); });
    return object;
}

// Nothing when the value is not an object or a member breaks the rules above.
template <typename Record>
std::optional<Record> readRecord(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    JsonFieldReader reader(object, "");
    Record record;
    Record::fields(record, [&reader](std::string_view key, auto& member) { json_record::read(reader, key, member); });
    if (!reader.ok()) return std::nullopt;
    return record;
}

}  // namespace quillmar::shared
