#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::dashboard {

// Memory and storage figures are shown in binary units.
inline constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Numbers in the dashboard's texts: figures it writes ("47", "3.2GB") and the number characters
// of a text it wrote ("38°C"). Decimal only, never the locale's separators.
class DashboardNumericText {
public:
    DashboardNumericText() = delete;

    // The text reduced to its number characters (Unicode general categories Nd, Nl and No)
    // and, when `keepDecimalPoint`, "."; invalid UTF-8 bytes are dropped.
    static std::string numericCharacters(std::string_view text, bool keepDecimalPoint);

    // The whole part (towards zero) of a finite number in decimal: "47" for 47.9, "-3" for
    // -3.2, exact at any size. Non-finite numbers give "-".
    static std::string truncatedDecimal(double value);
    // An amount of gigabytes: below 10 with its first decimal (towards zero), so that 0.7 GB
    // does not read as nothing; from 10 up as truncatedDecimal.
    static std::string gigabytes(double value);
    // `value` rounded to `digits` decimals with "." ("3.2", "512").
    static std::string fixed(double value, int digits);

    // A byte count as "3.2GB" (one decimal from 1 GiB up) or "512MB"; "-" when unknown or
    // negative.
    static std::string formatBytes(std::optional<double> bytes);
    static std::string formatByteCount(double bytes);
};

}  // namespace quillmar::dashboard
