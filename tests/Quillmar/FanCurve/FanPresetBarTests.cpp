/*
 * Checks two parts of the fan page that compute their answers from what they are given. The preset
 * bar is built from a snapshot of the page: mode, selection, name field and stored presets; its
 * title, check marks and buttons follow from these. The catalogue lists the feature records and
 * holds text keys, which a localizer turns into words later.
 */
#include "Quillmar/FanCurve/FanPresetBar.h"

#include <gtest/gtest.h>

#include "Quillmar/FanCurve/FanFeatureCatalogue.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "tests/Quillmar/FanCurve/FanCurveTestSupport.h"

namespace quillmar::testing {
namespace {

using fancurve::FanCurveSettings;
using fanpage::FanColorToken;
using fanpage::FanFeatureCatalogue;
using fanpage::FanPresetBar;

class FanPresetBarTest : public ::testing::Test {
protected:
    // The selected system preset is Balanced in every bar built here, so a title or check mark
    // that differs comes from the custom selection or the macOS flag.
    FanPresetBar bar(std::string field, std::optional<shared::Uuid> selected = std::nullopt,
                     bool macOSDefault = false) const {
        return FanPresetBar({.presetTitle = "Balanced",
                             .isMacOSDefault = macOSDefault,
                             .selectedPreset = FanFeatureCatalogue::kBalanced,
                             .customPresetName = std::move(field),
                             .customPresets = presets,
                             .selectedCustomPresetID = selected},
                            localizer, "en");
    }

    // Two presets are called Night and differ by identity, so a lookup by name has to settle on
    // the first and a check mark has to go by id. The blank in " Padded" is part of its stored
    // name.
    std::vector<FanCurveSettings> presets{presetNamed("Night"), presetNamed(" Padded"), presetNamed("Night")};
    // Keys without an entry come back as themselves, which is why later checks expect texts such
    // as fan.help.macos_mode.
    l10n::Localizer localizer{l10n::LanguagePack(l10n::LanguagePack::Strings{
        {"curve_balance", {{"en", "Balanced"}}},
        {"curve_silent", {{"en", "Silent"}}},
        {"curve_performance", {{"en", "Performance"}}},
        {"fan.mode.macos_default_short", {{"en", "macOS"}}},
    })};
};

TEST_F(FanPresetBarTest, MatchesBySelectionOrByTheExactTrimmedName) {
    const shared::Uuid gone = shared::Uuid::random();
    struct Case {
        const char* name;
        std::string field;
        std::optional<shared::Uuid> selected;
        std::optional<shared::Uuid> match;
        bool save;
        bool manage;
        std::string title;
    };
    // A match allows managing the preset; no match plus a non-blank field allows saving. "  Night
    // \n" is trimmed to "Night" and finds presets[0], so save is false and manage true; " Padded"
    // is trimmed to "Padded", which equals no stored name, so save is true.
    const Case cases[] = {
        {"a stored name between blanks", "  Night \n", std::nullopt, presets[0].id, false, true, "Balanced"},
        {"another letter case", "night", std::nullopt, std::nullopt, true, false, "Balanced"},
        {"a stored leading blank can never be typed", " Padded", std::nullopt, std::nullopt, true, false, "Balanced"},
        {"the selection wins over the field", "Something new", presets[1].id, presets[1].id, false, true, " Padded"},
        {"a selection that is gone falls back to the field", "Night", gone, presets[0].id, false, true, "Balanced"},
        {"only blanks", "   ", std::nullopt, std::nullopt, false, false, "Balanced"},
        {"blanks keep a selection", "   ", presets[1].id, presets[1].id, false, true, " Padded"},
    };
    for (const Case& c : cases) {
        const FanPresetBar b = bar(c.field, c.selected);
        const auto match = b.matchingCustomPreset();
        EXPECT_EQ(match ? std::optional(match->id) : std::nullopt, c.match) << c.name;
        EXPECT_EQ(b.canSaveNewPreset(), c.save) << c.name;
        EXPECT_EQ(b.canManageSelectedCustomPreset(), c.manage) << c.name;
        EXPECT_EQ(b.saveButton().enabled, c.save) << c.name;
        EXPECT_EQ(b.saveButton().tint, c.save ? FanColorToken::orange : FanColorToken::grey) << c.name;
        EXPECT_EQ(b.deleteButton().tint, c.manage ? FanColorToken::red : FanColorToken::grey) << c.name;
        // The title follows the selection and not the name in the field: the first case matches
        // Night, yet the title stays Balanced.
        EXPECT_EQ(b.menuTitle(), c.title) << c.name;
    }
}

TEST_F(FanPresetBarTest, ChecksTheSelectedEntryOnly) {
    const auto none = bar("");
    const auto system = none.systemEntries();
    ASSERT_EQ(system.size(), 3u);
    EXPECT_EQ(system[0].title, "Balanced");
    EXPECT_TRUE(system[0].checked);
    EXPECT_EQ(system[1].featureID, FanFeatureCatalogue::kSilent);
    EXPECT_EQ(system[2].title, "Performance");

    // A custom selection takes the check mark off the system entries even when its preset is gone,
    // so nothing is marked.
    const auto custom = bar("", shared::Uuid::random());  // an identity that is no longer stored
    for (const auto& entry : custom.systemEntries()) EXPECT_FALSE(entry.checked) << entry.title;
    for (const auto& entry : custom.customEntries()) EXPECT_FALSE(entry.checked) << entry.title;

    const auto second = bar("", presets[2].id).customEntries();
    EXPECT_EQ((std::vector<bool>{second[0].checked, second[1].checked, second[2].checked}),
              (std::vector<bool>{false, false, true}));
}

TEST_F(FanPresetBarTest, MacOSDefaultDisablesEverything) {
    // Name and selection both match Night, which would otherwise give a manageable preset with
    // that title; the macOS flag overrides it.
    const auto b = bar("Night", presets[0].id, true);
    EXPECT_FALSE(b.menuEnabled());
    EXPECT_FALSE(b.nameFieldEnabled());
    EXPECT_FALSE(b.saveButton().enabled);
    EXPECT_FALSE(b.updateButton().enabled);
    EXPECT_EQ(b.updateButton().tint, FanColorToken::grey);
    EXPECT_EQ(b.menuTitle(), "macOS");
    EXPECT_EQ(b.menuHelp(), "fan.help.macos_mode");

    presets.clear();
    const auto empty = bar("New");
    EXPECT_TRUE(empty.customEntries().empty());
    EXPECT_EQ(empty.customEmptyText(), "fan.preset.custom_empty");
    EXPECT_TRUE(empty.canSaveNewPreset());
}

TEST(FanFeatureCatalogue, ListsTwelveRecordsInOrderForEveryLanguage) {
    const auto specs = FanFeatureCatalogue::makeSpecs("en");
    std::vector<std::int64_t> ids;
    for (const auto& spec : specs) ids.push_back(spec.id);
    // Ids 3 and 11 are left out, so an id is no index: specs[6] is id 8 and specs[3] is id 5.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14}));
    EXPECT_EQ(specs[6].title, "curve_silent");
    EXPECT_EQ(specs[6].uiLabel, "feature.fan.silent.desc");
    EXPECT_EQ(specs[6].modal, (std::vector<std::string>{"feature.fan.silent.modal.1", "feature.fan.silent.modal.2",
                                                        "feature.fan.silent.modal.3", "feature.fan.silent.modal.4"}));
    EXPECT_EQ(specs[6].result, "feature.fan.silent.result");
    EXPECT_EQ(specs[3].guideAvailability, uikit::FeatureGuideAvailability::hold);
    EXPECT_EQ(specs[0].title, "state.macos_default");
    for (const auto& spec : specs) EXPECT_FALSE(spec.isDesktopGreyOut);

    const auto korean = FanFeatureCatalogue::makeSpecs("ko");
    // Titles are keys such as curve_silent, so the language makes no difference to them.
    for (std::size_t i = 0; i < specs.size(); ++i) EXPECT_EQ(korean[i].title, specs[i].title);

    const l10n::Localizer localizer{l10n::LanguagePack()};
    // An id without a record gives "-", while a known id whose key has no translation gives the
    // key.
    EXPECT_EQ(FanFeatureCatalogue::specTitle(3, localizer, "en"), "-");
    EXPECT_EQ(FanFeatureCatalogue::specTitle(11, localizer, "en"), "-");
    EXPECT_EQ(FanFeatureCatalogue::specTitle(12, localizer, "en"), "feature.fan.custom_preset");
}

}  // namespace
}  // namespace quillmar::testing
