#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::shared {

// Typed reads of one key of a daemon reply or a record: a value of the wrong type counts as
// missing. Booleans are never numbers and numbers are never Booleans.
namespace ReplyFields {

std::optional<std::string> text(const nlohmann::json& object, std::string_view key);
// A JSON integer, or a floating-point number with a whole value inside the 64-bit range.
std::optional<std::int64_t> integer(const nlohmann::json& object, std::string_view key);
// Any JSON number.
std::optional<double> number(const nlohmann::json& object, std::string_view key);
std::optional<bool> boolean(const nlohmann::json& object, std::string_view key);
// A list whose elements are all texts.
std::optional<std::vector<std::string>> texts(const nlohmann::json& object, std::string_view key);

std::optional<std::int64_t> integerValue(const nlohmann::json& value);

// True exactly when a reply came and its "status" is the text "ok".
bool isOk(const std::optional<nlohmann::json>& reply);

}  // namespace ReplyFields
}  // namespace quillmar::shared
