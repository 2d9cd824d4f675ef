#include "shared/Text/UnicodeText.h"

#include <gtest/gtest.h>

namespace quillmar::shared {
namespace {

TEST(UnicodeText, TrimsUnicodeSpacesAndLineBreaksOnly) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"  Studio  ", "Studio"},
        {"\t\r\n Studio \n", "Studio"},
        {"\u3000\u00A0Studio\u2028\u2029\u0085", "Studio"},  // ideographic and no-break space, separators, NEL
        {"Studio  MBP", "Studio  MBP"},                      // inner blanks stay
        {"   ", ""},
        {"\u200BStudio", "\u200BStudio"},  // a zero-width space is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(UnicodeText::trimmingWhitespaceAndNewlines(c.input), c.expected) << c.input;
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceButNotOtherBytes) {
    EXPECT_EQ(UnicodeText::trimmingWhitespaceAndNewlines("\u3000 현재\u2028\u00A0\n"), "현재");
    EXPECT_EQ(UnicodeText::trimmingWhitespaceAndNewlines("\t\r\n"), "");
    EXPECT_EQ(UnicodeText::trimmingWhitespaceAndNewlines(" a b "), "a b");
    // A stray byte is not white space and stops the trimming.
    EXPECT_EQ(UnicodeText::trimmingWhitespaceAndNewlines(std::string(" \xA0x\xE3\x80 ")), std::string("\xA0x\xE3\x80"));
}

TEST(UnicodeText, FindsHangulPastBytesThatAreNotUTF8) {
    struct Case {
        std::string text;
        bool hangul;
    };
    const Case cases[] = {
        {"\xE3\x80가", true},         // a cut sequence before a syllable
        {"\xFF\xFE\u3131", true},     // bytes that never start a sequence
        {"\xEA\xB0", false},          // the first two bytes of 가 alone
        {"\xED\xA0\x80", false},      // an encoded surrogate
        {"\xE1\x84\x80", true},       // U+1100, the first jamo
        {"\xC1\x80\xEA\xB0", false},  // an overlong form, then a cut syllable
    };
    for (const auto& c : cases) EXPECT_EQ(UnicodeText::containsHangul(c.text), c.hangul) << c.text;
}

TEST(UnicodeText, CountsAndCutsUserPerceivedCharacters) {
    const std::string decomposedE = "e\u0301";
    const std::string flag = "\U0001F1F0\U0001F1F7";
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string text = decomposedE + flag + family + "a";

    EXPECT_EQ(UnicodeText::characterCount(text), 4u);
    EXPECT_EQ(UnicodeText::prefix(text, 1), decomposedE);
    EXPECT_EQ(UnicodeText::prefix(text, 3), decomposedE + flag + family);
    EXPECT_EQ(UnicodeText::prefix(text, 10), text);
    EXPECT_EQ(UnicodeText::prefix(text, 0), "");
    EXPECT_EQ(UnicodeText::characterCount(""), 0u);
    EXPECT_EQ(UnicodeText::characterCount("한국어"), 3u);
}

// Plain ASCII and short texts are measured without the segmentation tables: the cut must fall
// where the tables put it, at CR LF and at an accent behind the last ASCII letter too.
TEST(UnicodeText, CutsPlainAndShortTextsWhereTheSegmentationDoes) {
    struct Case {
        std::string text;
        std::size_t maxCharacters;
        std::string prefix;
        std::size_t count;
    };
    const Case cases[] = {
        {"Keyboard", 3, "Key", 8},
        {"Keyboard", 8, "Keyboard", 8},
        {"a\r\nb", 2, "a\r\n", 3},      // CR LF is one character
        {"a\r\r\nb", 3, "a\r\r\n", 4},  // a lone CR is one too
        {"\r\n", 1, "\r\n", 1},
        {"ab\u0301c", 2, "ab\u0301", 3},  // the accent belongs to the last letter kept
        {"ab\u0301", 2, "ab\u0301", 2},
        {"e\u0301e\u0301", 4, "e\u0301e\u0301", 2},
        {"가\u11A8", 1, "가\u11A8", 1},           // a trailing jamo joins the syllable
        {std::string("ab\xE3\x80"), 2, "ab", 3},  // a cut sequence is never taken for a short text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnicodeText::prefix(c.text, c.maxCharacters), c.prefix) << c.text << " " << c.maxCharacters;
        EXPECT_EQ(UnicodeText::characterCount(c.text), c.count) << c.text;
    }
}

TEST(UnicodeText, FindsControlAndHiddenFormatCharacters) {
    for (const std::string& text : std::vector<std::string>{"tab\there", std::string("nul\0x", 5), "\x7f", "\u0085",
                                                            "\u202Eevil", "\u200B", "\xff bad"})
        EXPECT_TRUE(UnicodeText::containsControlCharacter(text)) << text;
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    for (const std::string& text : std::vector<std::string>{"Late night", "밤 음악", family, ""})
        EXPECT_FALSE(UnicodeText::containsControlCharacter(text)) << text;
}

}  // namespace
}  // namespace quillmar::shared
