/*
 * Puts texts and numbers into display strings without printf or the locale. Of the two template
 * functions, one tolerates a wrong number of values, while the other returns nothing, so that no
 * half-filled text gets out. Numbers with decimals go through one formatter, which the byte sizes
 * also use to write their scaled value.
 */
#include "Quillmar/Utilities/Common/UtilityTextFormat.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace quillmar::utilities {

std::string fillTemplate(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string filled(text);
    std::size_t from = 0;
    for (const auto value : values) {
        const auto at = filled.find("%s", from);
        if (at == std::string::npos) break;
        filled.replace(at, 2, value);
        // The search resumes after the inserted value, so a "%s" inside a value is never taken for
        // a placeholder.
        from = at + value.size();
    }
    std::string out;
    out.reserve(filled.size());
    for (std::size_t i = 0; i < filled.size(); ++i) {
        out += filled[i];
        if (filled[i] == '%' && i + 1 < filled.size() && filled[i + 1] == '%') ++i;
    }
    return out;
}

std::string fixedNumber(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point, so 400 characters hold any value with up
    // to 89 decimals; more may not fit and then give the dash.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "—";
    return std::string(buffer, result.ptr);
}

std::optional<std::string> formatNumbers(std::string_view format, std::initializer_list<double> values) {
    const std::vector<double> numbers(values);
    std::size_t next = 0;
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (++i >= format.size()) return std::nullopt;
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        int decimals = 6;
        if (format[i] == '.') {
            // One digit only: in "%.12f" the 2 stands where the f must be, and the whole text is
            // refused.
            if (++i >= format.size() || format[i] < '0' || format[i] > '9') return std::nullopt;
            decimals = format[i] - '0';
            ++i;
        }
        if (i >= format.size() || format[i] != 'f' || next >= numbers.size()) return std::nullopt;
        out += fixedNumber(numbers[next++], decimals);
    }
    if (next != numbers.size()) return std::nullopt;
    return out;
}

}  // namespace quillmar::utilities

namespace quillmar::utilities {

std::string byteCount(std::int64_t bytes, bool binary) {
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    if (bytes < 0) return "-" + byteCount(-(bytes + 1) + 1, binary);
    const double base = binary ? 1024.0 : 1000.0;
    if (static_cast<double>(bytes) < base) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes) / base;
    std::size_t unit = 0;
    // 1572864 bytes counted in 1024s become 1536 KB, then 1.5 MB; at PB the division stops,
    // however large the value.
    while (value >= base && unit + 1 < std::size(units)) {
        value /= base;
        ++unit;
    }
    // Whole numbers stay whole; others keep one decimal below 100.
    const bool whole = std::fabs(value - std::round(value)) < 0.05 || value >= 100;
    return fixedNumber(value, whole ? 0 : 1) + " " + units[unit];
}

}  // namespace quillmar::utilities
