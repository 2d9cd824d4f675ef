/*
 * Decodes UTF-8 by hand, forwards from a position and backwards from an end, to trim white space
 * and detect Hangul. Trimming uses both directions, the Hangul search only the forward one. Case
 * mapping works byte by byte without decoding, since every byte of a multi-byte sequence is 0x80
 * or above and so is never mistaken for an ASCII letter.
 */
#include "Quillmar/L10n/UnicodeText.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillmar::l10n {
namespace {

// The defaults are the failure result: one invalid byte, so a caller adding the length always
// moves on.
struct Scalar {
    char32_t value = 0;
    std::size_t length = 1;
    bool valid = false;
};

// Decodes the scalar starting at `at`; an invalid or truncated sequence is reported as one
// invalid byte so the caller can step over it.
Scalar decodeAt(std::string_view text, std::size_t at) {
    // Plain char may be signed, so the byte is made unsigned before its value is compared. The
    // position must lie inside the text.
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // The lead byte gives the length and the top bits, and each later byte adds six. For ED 95 9C
    // the value goes 0xD, 0x355, 0xD55C, the syllable "한". The minimum is the smallest value that
    // needs this length.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {};
    }
    // Checked before the loop, so a sequence cut off by the end of the text is not read past it.
    if (at + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<std::uint8_t>(text[at + i]);
        if ((byte & 0xC0) != 0x80) return {};
        value = (value << 6) | (byte & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not scalars.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
    return {value, length, true};
}

// The scalar that ends exactly at `end`, if the bytes before it form one.
std::optional<Scalar> decodeBefore(std::string_view text, std::size_t end) {
    for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
        const auto byte = static_cast<std::uint8_t>(text[end - length]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: the start is further back
        Scalar scalar = decodeAt(text, end - length);
        // The lengths must agree: in "A" followed by a stray 0x80, the step back reaches "A",
        // which decodes as one byte rather than two, so nothing ends there.
        if (scalar.valid && scalar.length == length) return scalar;
        return std::nullopt;
    }
    return std::nullopt;
}

// U+200B, the zero width space, falls just outside the range and is not trimmed.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isHangul(char32_t c) {
    return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

// Written out because std::tolower depends on the locale and is undefined for negative char
// values.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// The result is a view into the argument, whose bytes must outlive it. For a blank, "a" and
// U+3000, five bytes in all, begin becomes 1 and end drops from 5 to 2, leaving "a". An all-blank
// text gives an empty view.
std::string_view UnicodeText::trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        Scalar scalar = decodeAt(text, begin);
        if (!scalar.valid || !isWhiteSpace(scalar.value)) break;
        begin += scalar.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        auto scalar = decodeBefore(text, end);
        if (!scalar || !isWhiteSpace(scalar->value)) break;
        end -= scalar->length;
    }
    return text.substr(begin, end - begin);
}

bool UnicodeText::containsHangul(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        Scalar scalar = decodeAt(text, at);
        if (scalar.valid && isHangul(scalar.value)) return true;
        at += scalar.length;
    }
    return false;
}

std::string UnicodeText::asciiLowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = asciiLower(c);
    return result;
}

std::string UnicodeText::capitalizedWords(std::string_view text) {
    std::string result(text);
    bool startOfWord = true;
    for (char& c : result) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            startOfWord = true;
            continue;
        }
        // Whatever comes first uses up the start of the word, even a digit or a non-ASCII byte:
        // "2ND" becomes "2nd". A hyphen starts no new word, so "ease IN-OUT" becomes "Ease
        // In-out".
        c = startOfWord ? asciiUpper(c) : asciiLower(c);
        startOfWord = false;
    }
    return result;
}

}  // namespace quillmar::l10n
