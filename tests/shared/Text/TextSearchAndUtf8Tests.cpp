/*
 * Checks case-blind substring search where letters change length on folding, and the UTF-8 helpers
 * that judge a byte string and mend a broken one.
 */
#include <gtest/gtest.h>

#include "shared/Text/TextSearch.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::shared {
namespace {

TEST(TextSearch, IgnoresCaseBeyondAscii) {
    EXPECT_TRUE(TextSearch::containsIgnoringCase("MacBookPro18,3", "macbook"));
    EXPECT_TRUE(TextSearch::containsIgnoringCase("lm studio helper", "LM Studio"));
    EXPECT_TRUE(TextSearch::containsIgnoringCase("ÜBERLAST", "überlast"));
    EXPECT_TRUE(TextSearch::containsIgnoringCase("STRASSE", "straße"));
    EXPECT_FALSE(TextSearch::containsIgnoringCase("Mac14,9", "MacBook"));
    // An empty fragment counts as not found, unlike std::string::find, which reports it at
    // position 0.
    EXPECT_FALSE(TextSearch::containsIgnoringCase("anything", ""));
}

TEST(Utf8Text, ChecksAndMendsSequences) {
    EXPECT_TRUE(Utf8Text::isValid("배터리 사용"));
    EXPECT_FALSE(Utf8Text::isValid("a\xff"));
    EXPECT_FALSE(Utf8Text::isValid("\xC0\xAF"));      // overlong "/"
    EXPECT_FALSE(Utf8Text::isValid("\xED\xA0\x80"));  // a surrogate
    EXPECT_FALSE(Utf8Text::isValid("\xE2\x82"));      // cut short
    // The stray byte becomes U+FFFD, encoded as EF BF BD, and the text on both sides stays.
    EXPECT_EQ(Utf8Text::repairing("Mac\xff!"), "Mac\xEF\xBF\xBD!");
    EXPECT_EQ(Utf8Text::repairing("ok"), "ok");
}

}  // namespace
}  // namespace quillmar::shared
