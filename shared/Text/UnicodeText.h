#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::shared {

// Text rules of stored records and interface texts, on UTF-8. A "character" is what a user
// sees (an extended grapheme cluster), so a length limit never cuts an accent or an emoji in
// half. Bytes that are not valid UTF-8 are kept as they are: never trimmed, never case-mapped.
class UnicodeText {
public:
    UnicodeText() = delete;

    // Removes white space and line breaks (Unicode separators, tab, CR, LF, VT, FF, NEL: the
    // Unicode White_Space set) from both ends.
    static std::string trimmingWhitespaceAndNewlines(std::string_view text);

    // The text split at every line break (LF, VT, FF, CR, CR LF, NEL, LS, PS), each piece
    // trimmed as above and empty pieces dropped: how a tool's report is read line by line.
    static std::vector<std::string> trimmedLines(std::string_view text);

    static std::size_t characterCount(std::string_view text);

    // The first `maxCharacters` user-perceived characters of the text.
    static std::string prefix(std::string_view text, std::size_t maxCharacters);

    // True when a scalar lies in the Hangul syllables (U+AC00…U+D7A3), jamo (U+1100…U+11FF)
    // or compatibility jamo (U+3130…U+318F).
    static bool containsHangul(std::string_view text);

    // True when a scalar is a control (Cc) or an invisible format character (Cf, such as a
    // direction override; the zero-width joiner and non-joiner excepted), or a byte sequence is
    // not UTF-8.
    static bool containsControlCharacter(std::string_view text);

    // ASCII letters lower-cased; every other byte unchanged.
    static std::string asciiLowercased(std::string_view text);

    // Each blank-separated word with its first letter upper case and the rest lower case
    // (ASCII letters only).
    static std::string capitalizedWords(std::string_view text);
};

}  // namespace quillmar::shared
