#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar::shared {

// Text rules of stored records, where a "character" is what a user sees (an extended
// grapheme cluster), so a length limit never cuts an accent or an emoji in half.
class UnicodeText {
public:
    // Removes white space and line breaks (Unicode separators, tab, CR, LF, VT, FF, NEL)
    // from both ends.
    static std::string trimmingWhitespaceAndNewlines(std::string_view text);

    static std::size_t characterCount(std::string_view text);

    // The first `maxCharacters` user-perceived characters of the text.
    static std::string prefix(std::string_view text, std::size_t maxCharacters);
};

}  // namespace quillmar::shared
