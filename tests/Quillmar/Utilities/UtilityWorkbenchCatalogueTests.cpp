#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchCatalogue.h"

namespace quillmar::workbench {
namespace {

using utilities::UtilityBackendFeatureID;
using utilities::UtilityWorkbenchCategory;
using Control = UtilityWorkbenchFeature::Control;

struct ExpectedRow {
    std::string id;
    std::string category;
    Control control;
    std::string title, summary, condition, actionTitle;
};

// The catalogue as the page shows it, row by row.
const std::vector<ExpectedRow> kExpectedRows{
    {"audio-priority", "audio", Control::configurableToggle, "1b595d9b95", "2b215a2296", "be837ff12d", "bedec7a865"},
    {"audio-volume", "audio", Control::configurableToggle, "06bae293cc", "32fc4a7b29", "93e15c7241", "1b8d0ae9e5"},
    {"audio-mic-mute", "audio", Control::toggle, "7ad7b20e74", "39b6682130", "53f22f28f4", ""},
    {"audio-balance", "audio", Control::detail, "7142ba9200", "85205fe21b", "51e7639042", "52d434ef38"},
    {"display-layout", "display", Control::toggle, "cc08f6d990", "c758095ebc", "2e340c2389", ""},
    {"mouse-pointer", "pointer", Control::detail, "1baecd2fc9", "edb68108e3", "9f0fc31a34", "aa6b147f35"},
    {"mouse-smooth", "pointer", Control::toggle, "e5c59845a5", "5cea8035a4", "06d5e1d6e5", ""},
    {"mouse-navigation", "pointer", Control::toggle, "a65bb34aff", "f7609a5263", "36a8a196cc", ""},
    {"mouse-reverse", "pointer", Control::toggle, "91a167fd49", "c8352df605", "3a57d0c9f6", ""},
    {"mouse-horizontal-reverse", "pointer", Control::toggle, "d669edc945", "81eefce23d", "8b573e1115", ""},
    {"mouse-trackpad-ignore", "pointer", Control::toggle, "82ec128134", "74300f760b", "5c659c73b3", ""},
    {"keyboard-windows-layout", "keyboard", Control::toggle, "7bbcc35f5e", "1f91a5bdb0", "c1e985958d", ""},
    {"keyboard-fast-language", "keyboard", Control::toggle, "c72d954533", "7e321bd35d", "d15180965f", ""},
    {"keyboard-language-key", "keyboard", Control::detail, "ae10a86444", "267aef0071", "b35db5e9ba", ""},
    {"keyboard-repeat", "keyboard", Control::toggle, "9460d3c861", "5cdd719bd0", "2eac835f18", ""},
    {"keyboard-clean", "keyboard", Control::action, "d3af76813f", "b85c783fad", "5ff57a8e57", "5702a55a02"},
    {"finder-remember-size", "finder", Control::toggle, "08d499ed0d", "e961387700", "0d4ae6f6d5", ""},
    {"finder-auto-rename", "finder", Control::toggle, "5ce9ef602e", "3995d6602f", "d1095c306d", ""},
    {"finder-path-bar", "finder", Control::toggle, "0452f828b1", "01610cecef", "61212b51e0", ""},
    {"storage-benchmark", "system", Control::detail, "ed376cbb25", "54fca7fb50", "78c9d92707", "78f7bd68a0"},
    {"network-peripheral-battery", "apps", Control::configurableToggle, "84a3007917", "4e18bdbd11", "76d42ba576",
     "6eb4b8308d"},
};

std::string key(const std::string& digits) {
    return "utility.ui." + digits;
}

// A pack that renders every key the catalogue uses as "<language>:<digits>".
l10n::LanguagePack markedPack() {
    l10n::LanguagePack::Strings strings;
    auto add = [&](const std::string& digits) {
        if (digits.empty()) return;
        strings[key(digits)] = {{"en", "en:" + digits}, {"ko", "ko:" + digits}};
    };
    for (const auto& row : kExpectedRows) {
        add(row.title);
        add(row.summary);
        add(row.condition);
        add(row.actionTitle);
    }
    add("e0317622ae");
    return l10n::LanguagePack(std::move(strings));
}

class UtilityWorkbenchCatalogueTest : public ::testing::Test {
protected:
    l10n::Localizer localizer{markedPack()};
    std::string language = "en";
    UtilityWorkbenchCatalogue catalogue{localizer, [this] { return language; }};
};

TEST_F(UtilityWorkbenchCatalogueTest, RowsAreTheFixedListWithTheirKeysInTheStoredLanguage) {
    const auto rows = catalogue.features();
    ASSERT_EQ(rows.size(), kExpectedRows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& row = rows[index];
        const auto& expected = kExpectedRows[index];
        SCOPED_TRACE(expected.id);
        EXPECT_EQ(utilities::rawValue(row.id), expected.id);
        EXPECT_EQ(utilities::rawValue(row.category), expected.category);
        EXPECT_EQ(row.control, expected.control);
        EXPECT_EQ(row.title, "en:" + expected.title);
        EXPECT_EQ(row.summary, "en:" + expected.summary);
        EXPECT_EQ(row.condition, "en:" + expected.condition);
        if (expected.actionTitle.empty())
            EXPECT_EQ(row.actionTitle, std::nullopt);
        else
            EXPECT_EQ(row.actionTitle, "en:" + expected.actionTitle);
        EXPECT_EQ(row.defaultStatus, expected.id == "keyboard-language-key" ? "" : "en:e0317622ae");
    }
}

TEST_F(UtilityWorkbenchCatalogueTest, CountsByControlAndSectionAndNoFeatureTwice) {
    const auto rows = catalogue.features();
    std::map<Control, int> controls;
    std::map<UtilityWorkbenchCategory, int> sections;
    std::set<UtilityBackendFeatureID> ids;
    int withAction = 0;
    for (const auto& row : rows) {
        ++controls[row.control];
        ++sections[row.category];
        ids.insert(row.id);
        if (row.actionTitle) ++withAction;
    }
    EXPECT_EQ(ids.size(), 21u);
    // Row by row the list has 13 switches and 4 detail rows (the pages' own listing agrees).
    EXPECT_EQ(
        controls,
        (std::map<Control, int>{
            {Control::toggle, 13}, {Control::configurableToggle, 3}, {Control::action, 1}, {Control::detail, 4}}));
    EXPECT_EQ(withAction, 7);
    using C = UtilityWorkbenchCategory;
    EXPECT_EQ(sections, (std::map<C, int>{{C::audio, 4},
                                          {C::display, 1},
                                          {C::pointer, 6},
                                          {C::keyboard, 5},
                                          {C::finder, 3},
                                          {C::system, 1},
                                          {C::apps, 1}}));
}

TEST_F(UtilityWorkbenchCatalogueTest, ALanguageChangeChangesEveryTextOfTheNextListOnly) {
    const auto english = catalogue.features();
    language = "ko";
    const auto korean = catalogue.features();
    ASSERT_EQ(english.size(), korean.size());
    for (std::size_t index = 0; index < english.size(); ++index) {
        EXPECT_EQ(english[index].id, korean[index].id);
        EXPECT_EQ(english[index].control, korean[index].control);
        EXPECT_EQ(korean[index].title, "ko:" + kExpectedRows[index].title);
        EXPECT_NE(english[index].title, korean[index].title);
    }
    EXPECT_EQ(english.front().title, "en:1b595d9b95");
}

TEST_F(UtilityWorkbenchCatalogueTest, NoStoredLanguageReadsAsEnglish) {
    language.clear();
    EXPECT_EQ(catalogue.features().front().title, "en:1b595d9b95");
}

}  // namespace
}  // namespace quillmar::workbench
