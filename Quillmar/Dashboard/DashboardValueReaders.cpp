/*
 * Reads strings, numbers, Booleans and byte counts out of a parsed JSON reply, testing the kind of
 * a value before it is fetched, because get throws on a kind it cannot convert. The pointers that
 * member returns point into the reply, which must outlive them. They can be passed on unchecked,
 * as the readers handle null themselves.
 */
#include "Quillmar/Dashboard/DashboardValueReaders.h"

#include <array>
#include <charconv>
#include <cmath>

#include "Quillmar/Dashboard/DashboardNumericText.h"

namespace quillmar::dashboard {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;

bool isMissing(const nlohmann::json* value) {
    return value == nullptr || value->is_null();
}

// The shortest text that reads back as the same number ("3.5", "2").
std::string shortestText(double number) {
    std::array<char, 64> buffer{};
    // to_chars writes no terminating zero, so the text is cut at the returned end. The shortest
    // form of a double needs at most 24 characters, well within the buffer.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    if (error != std::errc()) return {};
    return std::string(buffer.data(), end);
}

}  // namespace

const nlohmann::json* DashboardValueReaders::member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string DashboardValueReaders::stringValue(const json* value, std::string_view fallback) {
    if (isMissing(value)) return std::string(fallback);
    if (value->is_string()) return value->get<std::string>();
    // dump would write the float 2.0 as "2.0"; this way it reads "2".
    if (value->is_number_float()) return shortestText(value->get<double>());
    // With the default handler, dump throws on invalid UTF-8 inside a nested string; replace
    // substitutes those bytes.
    return value->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::int64_t DashboardValueReaders::intValue(const json* value, std::int64_t fallback) {
    return optionalIntValue(value).value_or(fallback);
}

std::optional<std::int64_t> DashboardValueReaders::optionalIntValue(const json* value) {
    if (isMissing(value)) return std::nullopt;
    // Must come before the integer test, which is true for unsigned numbers too: a value above
    // INT64_MAX would turn negative there.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        // Truncated before the range check, so 3.9 becomes 3 and -3.9 becomes -3. The check must
        // precede the cast, which is undefined for values that do not fit.
        const double number = std::trunc(value->get<double>());
        // 2^63 itself is out of range.
        if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_string()) return DashboardNumericText::parseInteger(value->get_ref<const std::string&>());
    return std::nullopt;
}

bool DashboardValueReaders::boolValue(const json* value, bool fallback) {
    if (isMissing(value)) return fallback;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        return text == "true" || text == "1";
    }
    // JSON numbers end up here, 1 and 0 included.
    return fallback;
}

double DashboardValueReaders::doubleValue(const json* value, double fallback) {
    if (isMissing(value)) return fallback;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return DashboardNumericText::parseDecimal(value->get<std::string>()).value_or(fallback);
    return fallback;
}

std::string DashboardValueReaders::formatBytes(const json* value) {
    if (isMissing(value)) return "-";
    // An unreadable value becomes -1, which formatByteCount shows as "-".
    return formatByteCount(doubleValue(value, -1));
}

std::string DashboardValueReaders::formatByteCount(double bytes) {
    // Written this way round so that NaN is caught as well.
    if (!(bytes >= 0)) return "-";
    if (bytes / kGiB >= 1) return DashboardNumericText::fixed(bytes / kGiB, 1) + "GB";
    return DashboardNumericText::fixed(bytes / kMiB, 0) + "MB";
}

}  // namespace quillmar::dashboard
