#include "Quillmar/UIKit/HexColor.h"

#include <cstdint>
#include <limits>

namespace quillmar::uikit {
namespace {

// Bytes of multi-byte characters count as letters: the trim only drops ASCII punctuation,
// spaces and line breaks around the digits.
bool isLetterOrDigit(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return true;
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trimmedToLettersAndDigits(std::string_view text) {
    while (!text.empty() && !isLetterOrDigit(text.front())) text.remove_prefix(1);
    while (!text.empty() && !isLetterOrDigit(text.back())) text.remove_suffix(1);
    return text;
}

// Like a scanner reading an unsigned hexadecimal integer: an optional "0x" prefix, digits
// up to the first other character, the largest value when the digits do not fit.
std::uint64_t scanHex(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hexDigit(text[2]) >= 0) {
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) break;
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::numeric_limits<std::uint64_t>::max();
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

}  // namespace

Rgba HexColor::parse(std::string_view hex) {
    const std::uint64_t value = scanHex(trimmedToLettersAndDigits(hex));
    return Rgba{.red = static_cast<std::uint8_t>((value >> 16) & 0xFF),
                .green = static_cast<std::uint8_t>((value >> 8) & 0xFF),
                .blue = static_cast<std::uint8_t>(value & 0xFF),
                .alpha = 1.0};
}

}  // namespace quillmar::uikit
