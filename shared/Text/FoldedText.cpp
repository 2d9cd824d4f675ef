/*
 * Folds a text once into one of two forms, bytes when the result is all ASCII and code points
 * otherwise, and compares texts in those forms. The constructor picks the form by the folded
 * result, not the input, and the comparisons rely on that. Only a pair with a non-ASCII side is
 * compared as code points.
 */
#include "shared/Text/FoldedText.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace quillmar::shared {
namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full case folding through ICU, code point by code point; invalid bytes become U+FFFD.
std::u32string foldedByICU(std::string_view text) {
    std::u32string result;
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return result;
    const auto length = static_cast<int32_t>(text.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 c;
        U8_NEXT(data, offset, length, c);
        // U8_NEXT has already moved past the bad bytes, so the loop still advances.
        if (c < 0) c = 0xFFFD;
        UChar source[2];
        int32_t sourceLength = 0;
        U16_APPEND_UNSAFE(source, sourceLength, c);
        // Eight units are enough: a code point folds to at most three, each of one or two units.
        UChar target[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t targetLength = u_strFoldCase(target, 8, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
        if (U_FAILURE(status) || targetLength > 8) {
            // Falls back to simple folding, one code point for one, so that no character drops out
            // of the result.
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

FoldedText::FoldedText(std::string_view text) {
    if (isAscii(text)) {
        ascii_.resize(text.size());
        std::transform(text.begin(), text.end(), ascii_.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return;
    }
    folded_ = foldedByICU(text);
    // Folding can turn other text into plain ASCII: "straße" becomes "strasse" and must be stored
    // like "STRASSE" for the byte comparison to match them.
    isAscii_ = std::all_of(folded_.begin(), folded_.end(), [](char32_t c) { return c < 0x80; });
    if (!isAscii_) return;
    // Narrowing to char loses nothing, as each code point is below 0x80.
    ascii_.assign(folded_.begin(), folded_.end());
    folded_.clear();
}

std::u32string FoldedText::wide() const {
    return isAscii_ ? std::u32string(ascii_.begin(), ascii_.end()) : folded_;
}

bool FoldedText::operator==(const FoldedText& other) const {
    if (isAscii_ && other.isAscii_) return ascii_ == other.ascii_;
    // Reached when at least one side is not ASCII. If just one is, the result is false, because
    // its folded text holds a code point the other cannot have.
    return wide() == other.wide();
}

bool FoldedText::contains(const FoldedText& fragment) const {
    // Needed because find and search would both report an empty fragment as a match at the start.
    if (fragment.isAscii_ ? fragment.ascii_.empty() : fragment.folded_.empty()) return false;
    if (isAscii_) {
        // A fragment with a code point beyond ASCII cannot occur in plain ASCII.
        return fragment.isAscii_ && ascii_.find(fragment.ascii_) != std::string::npos;
    }
    // The fragment may be in either form, so it is widened to match this text's code points.
    const std::u32string needle = fragment.wide();
    return std::search(folded_.begin(), folded_.end(), needle.begin(), needle.end()) != folded_.end();
}

}  // namespace quillmar::shared
