#include "shared/Text/UnicodeText.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace quillmar::shared {
namespace {

// Length in bytes of the line break starting at `i`, or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    if (byte == '\n' || byte == '\v' || byte == '\f') return 1;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
    if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto last = static_cast<unsigned char>(text[i + 2]);
        if (last == 0xA8 || last == 0xA9) return 3;
    }
    return 0;
}

bool isWhitespaceOrNewline(UChar32 c) {
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isHangul(UChar32 c) {
    return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Byte offset just past the first `maxCharacters` grapheme clusters (the whole text when
// it has fewer), and how many clusters that covers.
struct ClusterScan {
    std::size_t endOffset = 0;
    std::size_t clusters = 0;
};

// Plain ASCII needs no segmentation tables: every byte is a character of its own, but for CR LF,
// which is one. Opening ICU's character break rules maps in a megabyte of its code and data, for
// texts (names, identifiers, log details) that mostly are ASCII.
std::optional<ClusterScan> scanAscii(std::string_view text, std::size_t maxCharacters) {
    ClusterScan scan;
    for (std::size_t at = 0; at < text.size() && scan.clusters < maxCharacters; ++scan.clusters) {
        if (static_cast<unsigned char>(text[at]) >= 0x80) return std::nullopt;
        at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        scan.endOffset = at;
    }
    if (scan.endOffset < text.size() && static_cast<unsigned char>(text[scan.endOffset]) >= 0x80) {
        // The next character may be a combining mark that belongs to the last ASCII one.
        return std::nullopt;
    }
    return scan;
}

// At most as many characters as scalars: a valid UTF-8 text with no more scalars than the
// limit is whole, however its characters fall.
bool hasAtMostScalars(std::string_view text, std::size_t maxScalars) {
    const auto length = static_cast<int32_t>(text.size());
    std::size_t scalars = 0;
    for (int32_t offset = 0; offset < length;) {
        UChar32 c;
        U8_NEXT(text.data(), offset, length, c);
        if (c < 0 || ++scalars > maxScalars) return false;
    }
    return true;
}

ClusterScan scanClusters(std::string_view text, std::size_t maxCharacters) {
    ClusterScan scan;
    if (text.empty() || maxCharacters == 0) return scan;
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return {text.size(), text.size()};
    if (auto ascii = scanAscii(text, maxCharacters)) return *ascii;

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status),
                                                                  &ubrk_close);
    if (U_SUCCESS(status)) ubrk_setUText(breaks.get(), utext.get(), &status);
    if (U_FAILURE(status)) {
        // Without the segmentation tables, count code points rather than bytes.
        int32_t offset = 0;
        const auto length = static_cast<int32_t>(text.size());
        while (offset < length && scan.clusters < maxCharacters) {
            UChar32 c;
            U8_NEXT(text.data(), offset, length, c);
            (void)c;
            ++scan.clusters;
        }
        scan.endOffset = static_cast<std::size_t>(offset);
        return scan;
    }
    ubrk_first(breaks.get());
    for (int32_t next = ubrk_next(breaks.get()); next != UBRK_DONE; next = ubrk_next(breaks.get())) {
        scan.endOffset = static_cast<std::size_t>(next);
        if (++scan.clusters == maxCharacters) break;
    }
    return scan;
}

}  // namespace

std::string UnicodeText::trimmingWhitespaceAndNewlines(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return std::string(text);
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(text.data(), next, length, c);
        if (c < 0 || !isWhitespaceOrNewline(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(text.data(), 0, previous, c);
        if (c < 0 || !isWhitespaceOrNewline(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::size_t UnicodeText::characterCount(std::string_view text) {
    return scanClusters(text, std::numeric_limits<std::size_t>::max()).clusters;
}

std::string UnicodeText::prefix(std::string_view text, std::size_t maxCharacters) {
    if (text.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) &&
        hasAtMostScalars(text, maxCharacters))
        return std::string(text);
    return std::string(text.substr(0, scanClusters(text, maxCharacters).endOffset));
}

bool UnicodeText::containsControlCharacter(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return true;
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 c;
        U8_NEXT(text.data(), offset, length, c);
        if (c < 0) return true;
        // The joiners hold emoji sequences and some scripts together; they cannot hide text.
        if (c == 0x200C || c == 0x200D) continue;
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return true;
    }
    return false;
}

bool UnicodeText::containsHangul(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 c;
        U8_NEXT(text.data(), offset, length, c);  // steps over a bad sequence, c < 0
        if (isHangul(c)) return true;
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
        c = startOfWord ? asciiUpper(c) : asciiLower(c);
        startOfWord = false;
    }
    return result;
}

std::vector<std::string> UnicodeText::trimmedLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    auto take = [&](std::size_t end) {
        std::string line = trimmingWhitespaceAndNewlines(text.substr(start, end - start));
        if (!line.empty()) lines.push_back(std::move(line));
    };
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t length = lineBreakAt(text, i)) {
            take(i);
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    take(text.size());
    return lines;
}

}  // namespace quillmar::shared
