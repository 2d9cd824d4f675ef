#include "shared/Uuid/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace quillmar::shared {
namespace {

TEST(Uuid, RandomIdentifiersAreVersionFourInUpperCaseCanonicalForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string text = Uuid::random().string();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, ParsesEitherLetterCaseAndWritesUpperCase) {
    auto parsed = Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->string(), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_EQ(Uuid::parse(parsed->string()), parsed);
}

TEST(Uuid, RejectsAnythingButTheHyphenatedForm) {
    for (const char* text : {"", "3F2504E04F8911D39A0C0305E82C3301", "3F2504E0-4F89-11D3-9A0C-0305E82C330",
                             "3F2504E0-4F89-11D3-9A0C-0305E82C33011", "3F2504E0-4F89-11D3-9A0C-0305E82C330G",
                             "3F2504E04-F89-11D3-9A0C-0305E82C3301", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"}) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

}  // namespace
}  // namespace quillmar::shared
