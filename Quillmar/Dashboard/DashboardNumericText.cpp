#include "Quillmar/Dashboard/DashboardNumericText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cmath>

namespace quillmar::dashboard {
namespace {

bool isNumberCharacter(UChar32 scalar) {
    const auto category = u_charType(scalar);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string DashboardNumericText::numericCharacters(std::string_view text, bool keepDecimalPoint) {
    std::string kept;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 scalar = 0;
        U8_NEXT(bytes, at, length, scalar);
        if (scalar < 0) continue;
        if ((keepDecimalPoint && scalar == '.') || isNumberCharacter(scalar))
            kept.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
    return kept;
}

std::optional<std::int64_t> DashboardNumericText::parseInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (!isAsciiDigit(c)) return std::nullopt;
    // Parsed with its sign so that the most negative value still fits.
    std::string signedDigits = negative ? "-" : "";
    signedDigits.append(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

std::optional<double> DashboardNumericText::parseDecimal(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    // Only plain decimal forms: from_chars alone would also take "inf", "nan" and hex digits.
    std::size_t at = 0;
    std::size_t mantissaDigits = 0;
    while (at < body.size() && isAsciiDigit(body[at])) ++at, ++mantissaDigits;
    if (at < body.size() && body[at] == '.') {
        ++at;
        while (at < body.size() && isAsciiDigit(body[at])) ++at, ++mantissaDigits;
    }
    if (mantissaDigits == 0) return std::nullopt;
    if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
        ++at;
        if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
        std::size_t exponentDigits = 0;
        while (at < body.size() && isAsciiDigit(body[at])) ++at, ++exponentDigits;
        if (exponentDigits == 0) return std::nullopt;
    }
    if (at != body.size()) return std::nullopt;

    const std::string_view number = text.front() == '+' ? text.substr(1) : text;
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string DashboardNumericText::truncatedDecimal(double value) {
    if (!std::isfinite(value)) return "-";
    double whole = std::trunc(value);
    if (whole == 0) whole = 0;  // no "-0"
    return fixed(whole, 0);
}

std::string DashboardNumericText::fixed(double value, int digits) {
    if (!std::isfinite(value)) return "-";
    std::array<char, 400> buffer{};  // enough for every finite double in fixed notation
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, digits);
    if (error != std::errc()) return "-";
    return std::string(buffer.data(), end);
}

}  // namespace quillmar::dashboard
