#pragma once

#include <string>
#include <string_view>

namespace quillmar::l10n {

// The few Unicode operations interface texts need, on UTF-8 without a Unicode library.
// Bytes that are not valid UTF-8 are kept as they are: never trimmed, never case-mapped.
class UnicodeText {
public:
    UnicodeText() = delete;

    // Without white space and line breaks (Unicode White_Space, as the platform's
    // "whitespaces and newlines" set) at either end.
    static std::string_view trimmed(std::string_view text);

    // True when a scalar lies in the Hangul syllables (U+AC00…U+D7A3), jamo
    // (U+1100…U+11FF) or compatibility jamo (U+3130…U+318F).
    static bool containsHangul(std::string_view text);

    // ASCII letters lower-cased; every other byte unchanged.
    static std::string asciiLowercased(std::string_view text);

    // Each blank-separated word with its first letter upper case and the rest lower case
    // (ASCII letters only).
    static std::string capitalizedWords(std::string_view text);
};

}  // namespace quillmar::l10n
