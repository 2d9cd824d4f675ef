#include "shared/Text/TextSearch.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace quillmar::shared {
namespace {

// Full case folding, code point by code point; invalid bytes become U+FFFD so they still
// compare equal to themselves.
std::u32string folded(std::string_view text) {
    std::u32string result;
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return result;
    const auto length = static_cast<int32_t>(text.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 c;
        U8_NEXT(data, offset, length, c);
        if (c < 0) c = 0xFFFD;
        UChar source[2];
        int32_t sourceLength = 0;
        U16_APPEND_UNSAFE(source, sourceLength, c);
        UChar target[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t targetLength = u_strFoldCase(target, 8, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
        if (U_FAILURE(status) || targetLength > 8) {
            result.push_back(static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
            continue;
        }
        for (int32_t i = 0; i < targetLength;) {
            UChar32 out;
            U16_NEXT(target, i, targetLength, out);
            result.push_back(static_cast<char32_t>(out));
        }
    }
    return result;
}

}  // namespace

bool TextSearch::containsIgnoringCase(std::string_view text, std::string_view fragment) {
    if (fragment.empty()) return false;
    const std::u32string haystack = folded(text);
    const std::u32string needle = folded(fragment);
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace quillmar::shared
