/*
 * Reads single keys of a JSON object by exact type and gives nothing where the type does not fit.
 * The keyed reads share `member` for the lookup and test the JSON type before calling `get`, so
 * `get` never meets a value it would throw on or silently convert.
 */
#include "shared/DaemonLink/ReplyFields.h"

#include <cmath>

namespace quillmar::shared::ReplyFields {
namespace {

// The pointer leads into `object` and holds only as long as that is neither changed nor destroyed.
// A JSON null is found like any value; the callers' type tests turn it away.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string> text(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> integerValue(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // The library's integer test covers unsigned values too. Without this limit
        // 9223372036854775808 would come out negative.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 itself is out of range; anything below it converts exactly when whole.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
            number >= 9223372036854775808.0)
            return std::nullopt;
        // Casting an out-of-range double is undefined, hence the checks first. 80.0 gives 80; 80.5
        // gives nothing.
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<std::int64_t> integer(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value ? integerValue(*value) : std::nullopt;
}

std::optional<double> number(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<bool> boolean(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::vector<std::string>> texts(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> result;
    for (const auto& element : *value) {
        // One element of another type drops the whole list, whereas an empty array gives an empty
        // list.
        if (!element.is_string()) return std::nullopt;
        result.push_back(element.get<std::string>());
    }
    return result;
}

bool isOk(const std::optional<nlohmann::json>& reply) {
    return reply && text(*reply, "status") == std::optional<std::string>("ok");
}

}  // namespace quillmar::shared::ReplyFields
