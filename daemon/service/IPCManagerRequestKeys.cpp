/*
 * Typed reads of single keys from a JSON request. Each reader looks its key up through member and
 * answers nullopt alike for a request that is no object, an absent key and a value it does not
 * accept, so callers cannot tell these cases apart. The type is checked before the value is taken,
 * so a wrong type does not throw.
 */
#include <cmath>
#include <limits>

#include "daemon/service/IPCManager.h"

namespace quillmar::service {
namespace {

const nlohmann::json* member(const nlohmann::json& request, std::string_view key) {
    if (!request.is_object()) return nullptr;
    const auto found = request.find(key);
    return found == request.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::int64_t> IPCManager::integerValue(const nlohmann::json& request, std::string_view key) {
    const auto* value = member(request, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    if (value->is_number_integer()) {
        // JSON integers above 2^63 - 1 are held as unsigned; read as signed, 9223372036854775808
        // would turn negative.
        if (value->is_number_unsigned() &&
            value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value->get<std::int64_t>();
    }
    // A number written as a fraction still counts when it is whole: 5.0 gives 5, while 5.5 gives
    // nullopt.
    const double number = value->get<double>();
    // Whole and within range; 2^63 itself does not fit.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2233720368547758e18 ||
        number >= 9.2233720368547758e18) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

std::optional<double> IPCManager::numberValue(const nlohmann::json& request, std::string_view key) {
    const auto* value = member(request, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<bool> IPCManager::booleanValue(const nlohmann::json& request, std::string_view key) {
    const auto* value = member(request, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (!value->is_number()) return std::nullopt;
    // Numbers stand for booleans only as 0 or 1 (1.0 too); 2 gives nullopt, not true.
    const double number = value->get<double>();
    if (number == 0) return false;
    if (number == 1) return true;
    return std::nullopt;
}

std::optional<std::string> IPCManager::textValue(const nlohmann::json& request, std::string_view key) {
    const auto* value = member(request, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace quillmar::service
