/*
 * Checks the kit's contract models without building a widget: each test creates a model from raw
 * arguments and a test environment, then reads back the text, colours and state a view would draw.
 * The environment carries the language and the string table, so setting the language changes what
 * the models show. The two button models also keep state between calls, so the order of presses,
 * disabling and dismissal matters in their tests.
 */
#include <gtest/gtest.h>

#include "Quillmar/UIKit/ContractActionButtonModel.h"
#include "Quillmar/UIKit/ContractBadgeModel.h"
#include "Quillmar/UIKit/ContractMetricModel.h"
#include "Quillmar/UIKit/ContractNoteModel.h"
#include "Quillmar/UIKit/ContractPanelModel.h"
#include "Quillmar/UIKit/ContractStatusLineModel.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/UtilityCopyMoreButtonModel.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"

namespace quillmar::testing {
namespace {

using uikit::DS;
using uikit::DynamicColor;

TEST(ContractTexts, ShowTheDisplayTextOfKeysTermsAndFinishedTexts) {
    KitTestEnvironment kit(R"({"power.panel.title": {"en": "Battery care", "ko": "배터리 관리"}})");
    struct Case {
        const char* lang;
        const char* given;
        const char* shown;
    };
    // A given text goes through the string table, then the known terms, and is otherwise shown as
    // it stands, trimmed. "  partial \n" is trimmed before the term is looked up, which is why it
    // still gives "Partial", and a text of spaces alone ends up empty.
    const Case cases[] = {
        {"en", "power.panel.title", "Battery care"},
        {"ko", "power.panel.title", "배터리 관리"},
        {"en", "partial", "Partial"},
        {"ko", "partial", "일부"},
        {"en", "set_fan_config", "Apply fan curve"},
        {"en", "  partial \n", "Partial"},
        {"en", "Already translated", "Already translated"},
        {"en", "  spaced out  ", "spaced out"},
        {"en", "   ", ""},
        {"en", "<b>bold</b>", "<b>bold</b>"},  // shown as the characters it holds
    };
    for (const Case& c : cases) {
        // The language is set before the models are built, so each row is read in its own language
        // whatever the previous row left behind.
        kit.language.set(c.lang);
        EXPECT_EQ(uikit::ContractBadgeModel(c.given, DS::blue(), kit.environment).text(), c.shown) << c.given;
        EXPECT_EQ(uikit::ContractNoteModel(c.given, kit.environment).text(), c.shown) << c.given;
        EXPECT_EQ(uikit::ContractStatusLineModel(c.given, DS::green(), kit.environment).text(), c.shown) << c.given;
        const uikit::ContractMetricModel metric(c.given, c.given, DS::red(), kit.environment);
        EXPECT_EQ(metric.title(), c.shown) << c.given;
        EXPECT_EQ(metric.value(), c.shown) << c.given;
        EXPECT_EQ(uikit::ContractPanelModel(c.given, c.given, "", DS::grey(), kit.environment).title(), c.shown)
            << c.given;
    }
}

TEST(ContractPanel, ShowsABadgeOnlyWithAStatus) {
    KitTestEnvironment kit;
    struct Case {
        const char* status;
        bool badge;
    };
    // A status of only spaces counts as none, so the decision is made on the trimmed text.
    for (const Case& c : {Case{"", false}, Case{"  ", false}, Case{"partial", true}, Case{"On", true}}) {
        const uikit::ContractPanelModel panel("t", "", c.status, DS::green(), kit.environment);
        EXPECT_EQ(panel.showsStatus(), c.badge) << '"' << c.status << '"';
        EXPECT_EQ(panel.subtitle(), "");
        EXPECT_EQ(panel.surface().fill, DS::card());
    }
}

TEST(ContractColours, AreFaintTintsOfTheGivenColour) {
    KitTestEnvironment kit;
    const uikit::ContractBadgeModel badge("x", DS::orange(), kit.environment);
    EXPECT_EQ(badge.textColor(), DS::orange());
    EXPECT_EQ(badge.fill(), DS::orange().opacity(0.14));
    const uikit::ContractStatusLineModel line("x", DS::red(), kit.environment);
    EXPECT_EQ(line.color(), DS::red());
    EXPECT_EQ(line.fill(), DS::red().opacity(0.10));
    // The value stays on one line and may shrink to three quarters of its size, so a 20 point
    // value could go down to 15.
    EXPECT_EQ(uikit::ContractMetricModel::valueFit().maxLines, 1);
    EXPECT_DOUBLE_EQ(uikit::ContractMetricModel::valueFit().minimumScale, 0.75);
}

TEST(ContractActionButton, DisabledIsGreyWithoutShadowAndNeverRuns) {
    KitTestEnvironment kit;
    int runs = 0;
    uikit::ContractActionButtonModel button(
        "set_fan_config", "fan", DS::green(), false, [&] { ++runs; }, kit.environment);
    // This is a copy of the look at this moment, so it has to be taken again after the button is
    // disabled.
    auto look = button.look();
    EXPECT_EQ(look.title, "Apply fan curve");
    EXPECT_EQ(look.systemImage, "fan");
    EXPECT_EQ(look.content, DynamicColor::white());
    EXPECT_EQ(look.fill, DS::green());
    EXPECT_EQ(look.outline, DynamicColor::white().opacity(0.14));
    ASSERT_TRUE(look.shadow);
    EXPECT_EQ(look.shadow->color, DS::green().opacity(0.16));
    EXPECT_DOUBLE_EQ(look.titleFit.minimumScale, 0.8);
    EXPECT_TRUE(button.press());
    EXPECT_EQ(runs, 1);

    button.setDisabled(true);
    look = button.look();
    EXPECT_EQ(look.content, DS::textDisabled());
    EXPECT_EQ(look.fill, DS::grey().opacity(0.12));
    EXPECT_EQ(look.outline, DS::grey().opacity(0.16));
    EXPECT_FALSE(look.shadow);
    // Disabling blocks the action itself and not just the colours: the press reports false and the
    // count stays at 1.
    EXPECT_FALSE(button.press());
    EXPECT_EQ(runs, 1);

    // An enabled button with an empty action also reports false, so true means that an action
    // really ran.
    uikit::ContractActionButtonModel withoutAction("x", "y", DS::blue(), false, {}, kit.environment);
    EXPECT_FALSE(withoutAction.press());
}

TEST(UtilityCopyMoreButton, OpensOneSheetAtATime) {
    KitTestEnvironment kit;
    uikit::UtilityCopyMoreButtonModel button(12, kit.environment);
    EXPECT_EQ(button.title(), "More");
    // The id for number 12 is 20000 + 12.
    EXPECT_EQ(button.spec().id, 20012);
    EXPECT_TRUE(button.press());
    EXPECT_FALSE(button.press());  // a second press while it shows opens nothing
    // Without this call the model still counts its sheet as open and would refuse the next press.
    button.dismissed();
    EXPECT_TRUE(button.press());
    kit.language.set("ko");
    EXPECT_EQ(button.title(), "더 보기");
}

}  // namespace
}  // namespace quillmar::testing
