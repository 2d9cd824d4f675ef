/*
 * Checks the model behind a guide modal: which pages a spec yields, how paging moves through them,
 * and which texts they give. A spec becomes a page list, and the model keeps a position in it from
 * which the counter, dots, buttons and result box follow. Apart from the page list test, the tests
 * build a model from a spec, a binding and the environment of a KitTestEnvironment, then read its
 * getters.
 */
#include <gtest/gtest.h>

#include "Quillmar/UIKit/DetailModalModel.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"

namespace quillmar::testing {
namespace {

using uikit::Binding;
using uikit::DetailModalModel;
using uikit::FeatureGuideAvailability;
using uikit::FeatureModalPage;
using uikit::FeatureSpec;

// Builds a spec that varies in availability, page keys and result key alone. Leaving out the last
// argument gives an empty result, which the modal treats as having no result to show.
FeatureSpec spec(FeatureGuideAvailability availability, std::vector<std::string> modal, std::string result = {}) {
    return FeatureSpec{.id = 1,
                       .title = "feature.demo",
                       .uiLabel = "feature.demo.summary",
                       .modal = std::move(modal),
                       .result = std::move(result),
                       .guideAvailability = availability};
}

// Keys of the single page used both for a guide on hold and for an unsupported feature without
// page keys.
const FeatureModalPage kHoldPage{"feature.guide.hold.heading", "feature.guide.hold.body"};

// pagesFor uses a key as the body and adds ".heading" to it for the heading, so "a" gives
// {"a.heading", "a"}. It is called on the class, hence no environment or binding here.
TEST(DetailModalPages, FollowTheGuideAvailability) {
    using enum FeatureGuideAvailability;
    struct Case {
        const char* name;
        FeatureSpec spec;
        std::vector<FeatureModalPage> pages;
    };
    const Case cases[] = {
        {"ready, three keys",
         spec(copyReady, {"a", "b", "c"}),
         {{"a.heading", "a"}, {"b.heading", "b"}, {"c.heading", "c"}}},
        {"ready, no keys", spec(copyReady, {}), {}},
        {"on hold ignores its keys", spec(hold, {"a", "b"}, "r"), {kHoldPage}},
        {"on hold without keys", spec(hold, {}), {kHoldPage}},
        {"unsupported shows the first key only", spec(unsupported, {"a", "b", "c", "d"}), {{"a.heading", "a"}}},
        {"unsupported without keys", spec(unsupported, {}), {kHoldPage}},
    };
    for (const Case& c : cases) EXPECT_EQ(DetailModalModel::pagesFor(c.spec), c.pages) << c.name;
}

TEST(DetailModalPaging, WalksThreePagesAndShowsTheResultOnTheLast) {
    KitTestEnvironment kit;
    bool presented = true;
    DetailModalModel model(spec(FeatureGuideAvailability::copyReady, {"a", "b", "c"}, "r"),
                           Binding<bool>::to(presented), kit.environment);

    struct Step {
        const char* counter;
        bool previous;
        bool next;
        bool result;
        std::vector<bool> dots;
    };
    const Step steps[] = {
        {"1/3", false, true, false, {true, false, false}},
        {"2/3", true, true, false, {false, true, false}},
        {"3/3", true, false, true, {false, false, true}},
    };
    // Each row is checked before next() is called, so the third round calls it on page 2, the last
    // index, and the page check after the loop shows that it stayed there.
    for (const Step& step : steps) {
        EXPECT_EQ(model.counterText(), step.counter);
        EXPECT_EQ(model.isPreviousEnabled(), step.previous) << step.counter;
        EXPECT_EQ(model.showsNext(), step.next) << step.counter;
        EXPECT_EQ(model.showsFinalResult(), step.result) << step.counter;
        EXPECT_EQ(model.dots(), step.dots) << step.counter;
        model.next();
    }
    // Next does nothing past the last page; Previous walks back and stops at the first.
    EXPECT_EQ(model.page(), 2);
    // Two calls already reach the first page; the other two prove that the index does not go below
    // 0.
    for (int i = 0; i < 4; ++i) model.previous();
    EXPECT_EQ(model.page(), 0);

    EXPECT_TRUE(presented);
    model.close();
    EXPECT_FALSE(presented);
}

TEST(DetailModalPaging, EdgeSpecsShowOnePageAndCloseAtOnce) {
    using enum FeatureGuideAvailability;
    struct Case {
        const char* name;
        FeatureSpec spec;
        bool hasPage;
        bool result;
    };
    // Of the three specs with a page, two drop their result although the key is set, because the
    // guide is on hold or unsupported; the third has an empty key, which counts as none.
    const Case cases[] = {
        {"on hold with a result", spec(hold, {"a"}, "r"), true, false},
        {"unsupported with a result", spec(unsupported, {"a", "b"}, "r"), true, false},
        {"ready with an empty result", spec(copyReady, {"a"}), true, false},
        // No page at all: counter 1/1, Close, the result box, and no page to read from.
        {"ready without keys", spec(copyReady, {}, "r"), false, true},
    };
    for (const Case& c : cases) {
        KitTestEnvironment kit;
        DetailModalModel model(c.spec, {}, kit.environment);
        EXPECT_EQ(model.counterText(), "1/1") << c.name;
        EXPECT_FALSE(model.showsNext()) << c.name;
        EXPECT_FALSE(model.isPreviousEnabled()) << c.name;
        EXPECT_EQ(model.currentPage().has_value(), c.hasPage) << c.name;
        EXPECT_EQ(model.showsFinalResult(), c.result) << c.name;
        EXPECT_EQ(model.dots(), std::vector<bool>{true}) << c.name;
        if (!c.hasPage) {
            EXPECT_EQ(model.heading(), "");
            EXPECT_EQ(model.body(), "");
        }
    }
}

TEST(DetailModalPaging, AnOpeningPagePastTheEndShowsTheLast) {
    KitTestEnvironment kit;
    // The opening index is clamped to the page list: 7 with three pages becomes 2, and -3 with two
    // pages becomes 0.
    DetailModalModel model(spec(FeatureGuideAvailability::copyReady, {"a", "b", "c"}), {}, kit.environment, 7);
    EXPECT_EQ(model.page(), 2);
    EXPECT_EQ(model.counterText(), "3/3");
    DetailModalModel negative(spec(FeatureGuideAvailability::copyReady, {"a", "b"}), {}, kit.environment, -3);
    EXPECT_EQ(negative.page(), 0);
}

TEST(DetailModalTexts, AreTranslatedInTheCurrentLanguage) {
    KitTestEnvironment kit(R"({
        "feature.demo": {"en": "Demo", "ko": "데모"},
        "a.heading": {"en": "First", "ko": "처음"},
        "a": {"en": "Body", "ko": "본문"},
        "r": {"en": "Result", "ko": "결과"}
    })");
    DetailModalModel model(spec(FeatureGuideAvailability::copyReady, {"a"}, "r"), {}, kit.environment);
    struct Case {
        const char* lang;
        const char* title;
        const char* heading;
        const char* body;
        const char* close;
        const char* resultLabel;
    };
    // The texts translate "r" as 결과 while the label is 최종 결과, so the Korean row also shows that
    // the label is not the result's own text.
    for (const Case& c : {Case{"en", "Demo", "First", "Body", "Close", "Result"},
                          Case{"ko", "데모", "처음", "본문", "닫기", "최종 결과"}}) {
        // The model was built before the language changes, so its getters must look the language
        // up at each call.
        kit.language.set(c.lang);
        EXPECT_EQ(model.title(), c.title);
        EXPECT_EQ(model.heading(), c.heading);
        EXPECT_EQ(model.body(), c.body);
        EXPECT_EQ(model.closeTitle(), c.close);
        EXPECT_EQ(model.finalResultLabel(), c.resultLabel);
    }
    // The title is a translation, not a display name: an unknown short term stays as it is.
    DetailModalModel raw(FeatureSpec{.title = "set_fan_config"}, {}, kit.environment);
    EXPECT_EQ(raw.title(), "set_fan_config");
}

// A page's heading is composed from its key: one the texts lack is left out, not shown raw.
TEST(DetailModalTexts, AHeadingTheTextsLackIsLeftOutNeverShownAsItsKey) {
    KitTestEnvironment kit(R"({"a": {"en": "Body", "ko": "본문"}})");
    DetailModalModel model(spec(FeatureGuideAvailability::copyReady, {"a"}), {}, kit.environment);
    for (const char* lang : {"en", "ko"}) {
        kit.language.set(lang);
        EXPECT_EQ(model.heading(), "") << lang;
        EXPECT_NE(model.body(), "a") << lang;
    }
}

TEST(DetailModalTexts, OnHoldPageUsesTheCommonTexts) {
    KitTestEnvironment kit("{}", "ko");
    DetailModalModel model(spec(FeatureGuideAvailability::hold, {"a"}), {}, kit.environment);
    EXPECT_EQ(model.heading(), kit.localizer.tr("feature.guide.hold.heading", "ko"));
    // Without this check the one above would also pass if both sides gave back the bare key.
    EXPECT_NE(model.heading(), "feature.guide.hold.heading");
    EXPECT_NE(model.body(), "feature.guide.hold.body");
}

}  // namespace
}  // namespace quillmar::testing
