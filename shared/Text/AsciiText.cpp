/*
 * Strips ASCII blanks by finding the first and last bytes that are not blank.
 */
#include "shared/Text/AsciiText.h"

namespace quillmar::shared {

std::string asciiTrimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kBlanks);
    // Empty or all blank; substr would throw on npos.
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

}  // namespace quillmar::shared
