/*
 * Byte-by-byte text tests that allocate nothing.
 */
#include "Quillmar/ControlCore/TextMatching.h"

#include <algorithm>
#include <cctype>

namespace quillmar::controlcore::TextMatching {

// An empty fragment is found in any text except an empty one, where the match position equals the
// end.
bool containsIgnoringCase(std::string_view text, std::string_view fragment) {
    auto found = std::search(text.begin(), text.end(), fragment.begin(), fragment.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return found != text.end();
}

bool hasPercentFigure(std::string_view text) {
    // Starts at 1 so that a preceding character exists; "85%" matches, "85 %" does not.
    for (std::size_t i = 1; i < text.size(); ++i)
        if (text[i] == '%' && std::isdigit(static_cast<unsigned char>(text[i - 1]))) return true;
    return false;
}

}  // namespace quillmar::controlcore::TextMatching
