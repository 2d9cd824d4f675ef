/*
 * Checks how a utility's number becomes its approved copy: first the spec built from the number,
 * then the text looked up for one of its fields. The first test also passes the spec to a detail
 * modal, so the keys are checked where they are used. The second changes the language over one
 * small string table and compares each lookup with the text expected for it.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Quillmar/UIKit/DetailModalModel.h"
#include "Quillmar/UIKit/UtilityApprovedCopy.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"

namespace quillmar::testing {
namespace {

using uikit::UtilityApprovedCopy;

TEST(UtilityApprovedCopy, SpecHoldsTheKeysOfItsNumber) {
    // The id is 20000 plus the number, so 12 gives 20012, and each key is put together from the
    // number and a field name.
    const auto spec = UtilityApprovedCopy::spec(12);
    EXPECT_EQ(spec.id, 20012);
    EXPECT_EQ(spec.title, "utility.copy.12.title");
    EXPECT_EQ(spec.uiLabel, "utility.copy.12.summary");
    EXPECT_EQ(spec.modal, std::vector<std::string>{"utility.copy.12.more"});
    EXPECT_EQ(spec.result, "");
    EXPECT_FALSE(spec.isDesktopGreyOut);
    EXPECT_EQ(spec.guideAvailability, uikit::FeatureGuideAvailability::copyReady);

    // Its detail modal: one page, headed by the modal key's ".heading", no result box.
    KitTestEnvironment kit;
    const uikit::DetailModalModel modal(spec, {}, kit.environment);
    ASSERT_EQ(modal.pages().size(), 1u);
    EXPECT_EQ(modal.pages()[0].heading, "utility.copy.12.more.heading");
    EXPECT_FALSE(modal.showsFinalResult());

    EXPECT_EQ(UtilityApprovedCopy::spec(1).id, 20001);
    EXPECT_EQ(UtilityApprovedCopy::spec(37).title, "utility.copy.37.title");
    // An absurd number keeps the largest id instead of wrapping into negative ids.
    EXPECT_EQ(UtilityApprovedCopy::spec(std::numeric_limits<std::int64_t>::max()).id,
              std::numeric_limits<std::int64_t>::max());
}

TEST(UtilityApprovedCopy, TextFallsBackOnlyWhenNoTableKnowsTheKey) {
    KitTestEnvironment kit(R"({
        "utility.copy.7.title": {"en": "Displays", "ko": "디스플레이"},
        "utility.copy.8.title": {"en": "Same as fallback"}
    })");
    struct Case {
        const char* lang;
        std::int64_t number;
        const char* field;
        const char* fallback;
        const char* expected;
    };
    // German has no entry for number 7, so its title comes from the English one and not from the
    // fallback. A key that the table lacks gives the caller's fallback unchanged, even when that
    // is empty.
    const Case cases[] = {
        {"en", 7, "title", "fallback", "Displays"},    {"ko", 7, "title", "fallback", "디스플레이"},
        {"de", 7, "title", "fallback", "Displays"},  // the pack's English
        {"en", 7, "summary", "fallback", "fallback"},  {"en", 7, "summary", "", ""},
        {"en", 37, "title", "모두 추출", "모두 추출"}, {"en", 8, "title", "Same as fallback", "Same as fallback"},
    };
    for (const Case& c : cases) {
        kit.language.set(c.lang);
        EXPECT_EQ(UtilityApprovedCopy::text(c.number, c.field, c.fallback, kit.environment), c.expected)
            << c.lang << " " << c.number << "." << c.field;
    }
}

}  // namespace
}  // namespace quillmar::testing
