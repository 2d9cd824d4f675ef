/*
 * Turns numbers into short display texts and filters the digits out of existing ones. A value that
 * is not finite becomes "-" in the decimal formatters. Those for whole numbers and gigabytes cut
 * digits off before printing, while byte counts are rounded by fixed.
 */
#include "Quillmar/Dashboard/DashboardNumericText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cmath>

namespace quillmar::dashboard {
namespace {
constexpr double kMiB = 1024.0 * 1024.0;

bool isNumberCharacter(UChar32 scalar) {
    const auto category = u_charType(scalar);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace

// "3.5 GHz" gives "3.5" with the point kept and "35" without it.
std::string DashboardNumericText::numericCharacters(std::string_view text, bool keepDecimalPoint) {
    std::string kept;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 scalar = 0;
        // Moves at past a whole character, so start and at enclose its original bytes; malformed
        // bytes give a negative scalar and are dropped.
        U8_NEXT(bytes, at, length, scalar);
        if (scalar < 0) continue;
        if ((keepDecimalPoint && scalar == '.') || isNumberCharacter(scalar))
            kept.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
    return kept;
}

std::string DashboardNumericText::truncatedDecimal(double value) {
    if (!std::isfinite(value)) return "-";
    double whole = std::trunc(value);
    if (whole == 0) whole = 0;  // no "-0"
    return fixed(whole, 0);
}

std::string DashboardNumericText::gigabytes(double value) {
    if (!std::isfinite(value)) return "-";
    // Tested before truncation: 9.99 prints as "9.9" and 10.7 as "10".
    if (std::abs(value) >= 10) return truncatedDecimal(value);
    double tenths = std::trunc(value * 10) / 10;
    if (tenths == 0) tenths = 0;  // no "-0.0"
    return fixed(tenths, 1);
}

std::string DashboardNumericText::fixed(double value, int digits) {
    if (!std::isfinite(value)) return "-";
    std::array<char, 400> buffer{};  // enough for every finite double in fixed notation
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, digits);
    if (error != std::errc()) return "-";
    return std::string(buffer.data(), end);
}

std::string DashboardNumericText::formatBytes(std::optional<double> bytes) {
    return bytes ? formatByteCount(*bytes) : "-";
}

std::string DashboardNumericText::formatByteCount(double bytes) {
    // Written as a negation so that NaN, which fails every comparison, is caught along with
    // negative counts.
    if (!(bytes >= 0)) return "-";
    if (bytes / kGiB >= 1) return fixed(bytes / kGiB, 1) + "GB";
    return fixed(bytes / kMiB, 0) + "MB";
}

}  // namespace quillmar::dashboard
