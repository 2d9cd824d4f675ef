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
