/*
 * Checks the names of the utility features and page sections, their order, and the sets that group
 * them. Names are tested in both directions, from identifier to string and back, against lists
 * spelled out here, so a renamed or moved entry shows up as a mismatch. Sections are looked up
 * through a catalogue built from the built-in area tables, and those same tables are compared with
 * the keyboard profile set. The tests keep no state between them and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"
#include "Quillmar/Utilities/Keyboards/WorkbenchInputFeatures.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchCatalogue.h"
#include "tests/Quillmar/Utilities/WorkbenchAreaTables.h"

namespace quillmar::utilities {
namespace {

using F = UtilityBackendFeatureID;

// The stored names are a file format: every identifier, in declaration order, with its name.
const std::vector<std::pair<F, std::string>> kExpectedFeatures{
    {F::audioPriority, "audio-priority"},
    {F::audioVolume, "audio-volume"},
    {F::audioMicMute, "audio-mic-mute"},
    {F::audioBalance, "audio-balance"},
    {F::displayBrightness, "display-ddc-brightness"},
    {F::displayVolume, "display-ddc-volume"},
    {F::displayLayout, "display-layout"},
    {F::displayLivePeek, "display-live-peek"},
    {F::mouseNavigation, "mouse-navigation"},
    {F::mouseSmooth, "mouse-smooth"},
    {F::mouseReverse, "mouse-reverse"},
    {F::mouseHorizontalReverse, "mouse-horizontal-reverse"},
    {F::mouseTrackpadIgnore, "mouse-trackpad-ignore"},
    {F::mousePointer, "mouse-pointer"},
    {F::keyboardWindowsLayout, "keyboard-windows-layout"},
    {F::keyboardFastLanguage, "keyboard-fast-language"},
    {F::keyboardClean, "keyboard-clean"},
    {F::keyboardLanguageKey, "keyboard-language-key"},
    {F::keyboardRepeat, "keyboard-repeat"},
    {F::finderNewFile, "finder-new-file"},
    {F::finderCopyPath, "finder-copy-path"},
    {F::finderOpenTerminal, "finder-open-terminal"},
    {F::finderPathBar, "finder-path-bar"},
    {F::finderCommandTWindow, "finder-command-t-window"},
    {F::finderAutoRename, "finder-auto-rename"},
    {F::finderRememberSize, "finder-remember-size"},
    {F::finderWindowSwitcher, "finder-window-switcher"},
    {F::storageSafeEject, "storage-safe-eject"},
    {F::storageExplainer, "storage-explainer"},
    {F::networkPeripheralBattery, "network-peripheral-battery"},
    {F::networkNAS, "network-nas"},
    {F::networkDropLog, "network-drop-log"},
    {F::storageBenchmark, "storage-benchmark"},
};

TEST(UtilityBackendFeatureIDTest, EveryIdentifierHasItsNameInDeclarationOrder) {
    const auto& all = allUtilityBackendFeatureIDs();
    // Asserted before the loop because the loop indexes both lists by the same position. A new
    // identifier needs its row in kExpectedFeatures at the place where it is declared.
    ASSERT_EQ(all.size(), kExpectedFeatures.size());
    for (std::size_t index = 0; index < all.size(); ++index) {
        SCOPED_TRACE(kExpectedFeatures[index].second);
        EXPECT_EQ(all[index], kExpectedFeatures[index].first);
        EXPECT_EQ(rawValue(all[index]), kExpectedFeatures[index].second);
        // The lookup returns an optional, so an unknown name compares unequal here instead of
        // being dereferenced.
        EXPECT_EQ(utilityBackendFeatureID(kExpectedFeatures[index].second), kExpectedFeatures[index].first);
    }
    EXPECT_EQ(all.front(), F::audioPriority);
}

TEST(UtilityBackendFeatureIDTest, OnlyTheExactNameNamesAFeature) {
    // Near misses of real names: changed case, a space at either end, an underscore for the
    // hyphen. "display-brightness" lacks the "ddc" of the stored "display-ddc-brightness", and
    // "pointer" names a section, not a feature.
    for (const char* raw : {"Mouse-smooth", "mouse-smooth ", " mouse-smooth", "MOUSE-SMOOTH", "mouse_smooth",
                            "display-brightness", "", "pointer"}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(utilityBackendFeatureID(raw), std::nullopt);
    }
}

TEST(UtilityBackendFeatureIDTest, SetsKeyedByIdentifierHoldEachOnce) {
    const auto& all = allUtilityBackendFeatureIDs();
    const std::unordered_set<F, UtilityBackendFeatureIDHash> set(all.begin(), all.end());
    // A set drops duplicates, so an identifier listed twice would make it smaller than the list.
    EXPECT_EQ(set.size(), all.size());
    const std::unordered_set<F, UtilityBackendFeatureIDHash> smooth{F::mouseSmooth};
    // Looks up an identifier obtained from its stored name, so the parsed value must hash and
    // compare like the constant put in above.
    EXPECT_TRUE(smooth.contains(*utilityBackendFeatureID("mouse-smooth")));
}

TEST(UtilityWorkbenchCategoryTest, SevenSectionsInPageOrderByTheirCaseNames) {
    const std::vector<std::pair<UtilityWorkbenchCategory, std::string>> expected{
        {UtilityWorkbenchCategory::pointer, "pointer"}, {UtilityWorkbenchCategory::keyboard, "keyboard"},
        {UtilityWorkbenchCategory::display, "display"}, {UtilityWorkbenchCategory::audio, "audio"},
        {UtilityWorkbenchCategory::finder, "finder"},   {UtilityWorkbenchCategory::system, "system"},
        {UtilityWorkbenchCategory::apps, "apps"},
    };
    // The order matters as well as the content: the loop compares position by position, so
    // swapping two sections fails even when both names stay right.
    const auto& all = allUtilityWorkbenchCategories();
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t index = 0; index < all.size(); ++index) {
        EXPECT_EQ(all[index], expected[index].first);
        EXPECT_EQ(rawValue(all[index]), expected[index].second);
        EXPECT_EQ(utilityWorkbenchCategory(expected[index].second), expected[index].first);
    }
    EXPECT_EQ(utilityWorkbenchCategory("apps"), UtilityWorkbenchCategory::apps);
    // Section names are matched by exact case, as feature names are.
    EXPECT_EQ(utilityWorkbenchCategory("Apps"), std::nullopt);
}

TEST(UtilityWorkbenchCategoryTest, EachIdentifierTakesItsRowsSectionOrNone) {
    using C = UtilityWorkbenchCategory;
    // An empty optional means that the catalogue gives the identifier no section. The section
    // can't be told from the name's prefix: networkPeripheralBattery falls under apps,
    // storageBenchmark under system, and of the finder identifiers only three have a section.
    const std::vector<std::pair<F, std::optional<C>>> expected{
        {F::audioPriority, C::audio},
        {F::audioVolume, C::audio},
        {F::audioMicMute, C::audio},
        {F::audioBalance, C::audio},
        {F::displayBrightness, std::nullopt},
        {F::displayVolume, std::nullopt},
        {F::displayLayout, C::display},
        {F::displayLivePeek, std::nullopt},
        {F::mouseNavigation, C::pointer},
        {F::mouseSmooth, C::pointer},
        {F::mouseReverse, C::pointer},
        {F::mouseHorizontalReverse, C::pointer},
        {F::mouseTrackpadIgnore, C::pointer},
        {F::mousePointer, C::pointer},
        {F::keyboardWindowsLayout, C::keyboard},
        {F::keyboardFastLanguage, C::keyboard},
        {F::keyboardClean, C::keyboard},
        {F::keyboardLanguageKey, C::keyboard},
        {F::keyboardRepeat, C::keyboard},
        {F::finderNewFile, std::nullopt},
        {F::finderCopyPath, std::nullopt},
        {F::finderOpenTerminal, std::nullopt},
        {F::finderPathBar, C::finder},
        {F::finderCommandTWindow, std::nullopt},
        {F::finderAutoRename, C::finder},
        {F::finderRememberSize, C::finder},
        {F::finderWindowSwitcher, std::nullopt},
        {F::storageSafeEject, std::nullopt},
        {F::storageExplainer, std::nullopt},
        {F::networkPeripheralBattery, C::apps},
        {F::networkNAS, std::nullopt},
        {F::networkDropLog, std::nullopt},
        {F::storageBenchmark, C::system},
    };
    // Compares this list with a fixed number, not with allUtilityBackendFeatureIDs(). A new
    // identifier is covered here only once its row is added, and the number then has to rise with
    // it.
    ASSERT_EQ(expected.size(), 33u);
    // A named local instead of a temporary, so it lives at least as long as the catalogue built
    // from it.
    const l10n::Localizer localizer{l10n::LanguagePack()};
    const workbench::UtilityWorkbenchCatalogue catalogue(localizer, {}, workbench::testing::builtInAreaTables());
    for (const auto& [id, category] : expected) {
        SCOPED_TRACE(std::string(rawValue(id)));
        EXPECT_EQ(catalogue.category(id), category);
    }
}

TEST(UtilityWorkbenchFeatureSetsTest, RuntimeAndKeyboardProfileSetsShareOnlyFastLanguage) {
    // Compared as sets, so the order of the entries here carries no meaning; an extra or a missing
    // identifier fails the check.
    const utilities::input::FeatureIDSet runtime{
        F::mouseNavigation,      F::mouseSmooth,          F::mouseReverse,       F::mouseHorizontalReverse,
        F::keyboardFastLanguage, F::finderWindowSwitcher, F::finderRememberSize, F::finderAutoRename};
    const utilities::input::FeatureIDSet keyboard{F::keyboardWindowsLayout, F::keyboardFastLanguage,
                                                  F::keyboardLanguageKey, F::keyboardRepeat};
    EXPECT_EQ(utilities::input::runtimeFeatureIDs(), runtime);
    EXPECT_EQ(utilities::input::keyboardProfileFeatureIDs(), keyboard);
    // Collects the overlap by walking one set and asking the other. With a single shared
    // identifier the order of the walk can't affect the result; with two, this vector comparison
    // would depend on it.
    std::vector<F> shared;
    for (F id : utilities::input::runtimeFeatureIDs())
        if (utilities::input::keyboardProfileFeatureIDs().contains(id)) shared.push_back(id);
    EXPECT_EQ(shared, std::vector<F>{F::keyboardFastLanguage});
}

// The page waits for a chosen keyboard on the rows the tables mark, which must be exactly those
// whose state the chosen keyboard's profile carries.
TEST(UtilityWorkbenchFeatureSetsTest, RowsThatFollowTheChosenKeyboardAreTheKeyboardProfileSet) {
    // A set, so an identifier marked in more than one row or table counts once.
    utilities::input::FeatureIDSet marked;
    for (const auto& table : workbench::testing::builtInAreaTables())
        for (const auto& row : table)
            if (row.followsChosenKeyboard) marked.insert(row.id);
    // Equality works both ways: a marked row outside the profile set fails, and so does a profile
    // identifier whose row is unmarked or absent. With the four identifiers listed in the test
    // above, marking keyboardClean would give five and fail. Changing the profile set therefore
    // means changing the marks in the tables too.
    EXPECT_EQ(marked, utilities::input::keyboardProfileFeatureIDs());
}

}  // namespace
}  // namespace quillmar::utilities
