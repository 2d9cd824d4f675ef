#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::dashboard {

// Numbers read out of texts: a daemon's value sent as a string, or a figure the dashboard
// itself wrote ("38°C", "3.2GB"). Decimal only, never the locale's separators.
class DashboardNumericText {
public:
    DashboardNumericText() = delete;

    // The text reduced to its number characters (Unicode general categories Nd, Nl and No)
    // and, when `keepDecimalPoint`, "."; invalid UTF-8 bytes are dropped.
    static std::string numericCharacters(std::string_view text, bool keepDecimalPoint);

    // An optional sign and ASCII digits, nothing else, within the 64-bit range.
    static std::optional<std::int64_t> parseInteger(std::string_view text);
    // A finite decimal number: optional sign, digits with at most one ".", an optional
    // exponent; the whole text, nothing around it.
    static std::optional<double> parseDecimal(std::string_view text);

    // The whole part (towards zero) of a finite number in decimal: "47" for 47.9, "-3" for
    // -3.2, exact at any size. Non-finite numbers give "-".
    static std::string truncatedDecimal(double value);
    // `value` rounded to `digits` decimals with "." ("3.2", "512").
    static std::string fixed(double value, int digits);
};

}  // namespace quillmar::dashboard
