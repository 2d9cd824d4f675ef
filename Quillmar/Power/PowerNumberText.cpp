/*
 * Formats figures through std::to_chars, which ignores the locale.
 */
#include "Quillmar/Power/PowerNumberText.h"

#include <charconv>
#include <cmath>

namespace quillmar::power {

std::string PowerNumberText::fixed(double value, int digits) {
    if (!std::isfinite(value)) return "\u2014";
    // The largest double has 309 digits before the point; if the requested decimals overflow the
    // buffer, the dash below is returned.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
    if (result.ec != std::errc()) return "\u2014";
    return std::string(text, result.ptr);
}

}  // namespace quillmar::power
