#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmar::shared {

// Numbers written as text in plain ASCII decimal, never the locale's separators.
class DecimalText {
public:
    DecimalText() = delete;

    // An optional sign and ASCII digits, nothing else, within the 64-bit range.
    static std::optional<std::int64_t> parseInteger(std::string_view text);
    // A finite decimal number: optional sign, digits with at most one ".", an optional
    // exponent; the whole text, nothing around it.
    static std::optional<double> parseDecimal(std::string_view text);
};

}  // namespace quillmar::shared
