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

}  // namespace
}  // namespace quillmar::shared
