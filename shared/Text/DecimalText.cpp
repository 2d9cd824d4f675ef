/*
 * Parses whole texts as numbers in two steps: a hand-written check of the form, then
 * std::from_chars for the value. The check comes first because from_chars stops quietly at the
 * first character it cannot use and rejects a leading "+".
 */
#include "shared/Text/DecimalText.h"

#include <charconv>
#include <cmath>
#include <string>

namespace quillmar::shared {
namespace {

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::int64_t> DecimalText::parseInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Only one sign has been removed, so "+-5" fails here on the "-".
    for (char c : digits)
        if (!isAsciiDigit(c)) return std::nullopt;
    // Parsed with its sign so that the most negative value still fits.
    std::string signedDigits = negative ? "-" : "";
    signedDigits.append(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // Digits alone can still overflow: 9223372036854775808 is refused, while the same digits after
    // "-" fit.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

std::optional<double> DecimalText::parseDecimal(std::string_view text) {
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
    // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "e5" do not.
    if (mantissaDigits == 0) return std::nullopt;
    if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
        ++at;
        if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
        std::size_t exponentDigits = 0;
        while (at < body.size() && isAsciiDigit(body[at])) ++at, ++exponentDigits;
        // An exponent mark needs digits: "1e" and "1e+" are refused, "1e+3" is 1000.
        if (exponentDigits == 0) return std::nullopt;
    }
    if (at != body.size()) return std::nullopt;

    // The text cannot be empty here, since at least one digit was counted, so front() is valid.
    // The "+" goes because from_chars does not take it; a "-" stays.
    const std::string_view number = text.front() == '+' ? text.substr(1) : text;
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A well-formed number can still be too large for a double, such as "1e999", and gives
    // nothing.
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace quillmar::shared
