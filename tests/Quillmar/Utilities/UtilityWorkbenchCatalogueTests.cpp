// Each area's feature table, area by area, and the catalogue the page reads, which gathers the
// tables it is given.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchCatalogue.h"
#include "tests/Quillmar/Utilities/WorkbenchAreaTables.h"

namespace quillmar::workbench {
namespace {

using utilities::UtilityBackendFeatureID;
using utilities::UtilityWorkbenchCategory;
using Control = WorkbenchControl;

// What one table row should hold, written as plain strings so that the stored names and text keys
// are spelled out here and not taken from the code under test.
struct ExpectedRow {
    std::string id;
    std::string section;  // empty: no row of its own
    // Compared only for rows with a section. For a row with an empty section the value given here
    // is a filler and is not checked.
    Control control;
    // Either the short form, which key() completes, or a full key containing a dot. Empty means
    // that the row must have no such key.
    std::string title, summary, condition, actionTitle;
};

struct ExpectedArea {
    std::string name;
    // A view that owns nothing: the area's table has to stay alive as long as the static list
    // below that keeps this span.
    std::span<const WorkbenchFeatureRow> table;
    std::vector<ExpectedRow> rows;
};

// Completes the short form used in the expectations: "1b595d9b95" becomes "utility.ui.1b595d9b95".
// A text with a dot, such as "utility.copy.27.title", is already a full key and stays as it is,
// and an empty text stays empty so that it matches a row without that key.
std::string key(const std::string& digits) {
    return digits.find('.') == std::string::npos && !digits.empty() ? "utility.ui." + digits : digits;
}

// Every area's features by stored name, with the section, control and text keys of its rows.
const std::vector<ExpectedArea>& expectedAreas() {
    using namespace utilities;
    // Built on the first call and shared afterwards. Rows are matched by position, so they must
    // stand in the same order as in the area's own table; a feature added to or moved within an
    // area needs the same change here.
    static const std::vector<ExpectedArea> areas{
        {"audio",
         audio::AudioWorkbenchArea::rows(),
         {{"audio-priority", "audio", Control::configurableToggle, "1b595d9b95", "2b215a2296", "be837ff12d",
           "bedec7a865"},
          {"audio-volume", "audio", Control::configurableToggle, "06bae293cc", "32fc4a7b29", "93e15c7241",
           "1b8d0ae9e5"},
          {"audio-mic-mute", "audio", Control::toggle, "7ad7b20e74", "39b6682130", "53f22f28f4", ""},
          {"audio-balance", "audio", Control::detail, "7142ba9200", "85205fe21b", "51e7639042", "52d434ef38"}}},
        {"displays",
         displays::DisplaysWorkbenchArea::rows(),
         {{"display-layout", "display", Control::toggle, "cc08f6d990", "c758095ebc", "2e340c2389", ""},
          {"display-ddc-brightness", "", Control::toggle, "utility.views.title.display_brightness", "", "", ""},
          {"display-ddc-volume", "", Control::toggle, "utility.views.title.display_volume", "", "", ""},
          {"display-live-peek", "", Control::toggle, "utility.views.title.live_peek", "", "", ""}}},
        {"pointer",
         input::PointerWorkbenchArea::rows(),
         {{"mouse-pointer", "pointer", Control::detail, "1baecd2fc9", "edb68108e3", "9f0fc31a34", "aa6b147f35"},
          {"mouse-trackpad-ignore", "pointer", Control::toggle, "82ec128134", "74300f760b", "5c659c73b3", ""}}},
        {"input runtime",
         input::InputRuntimeWorkbenchArea::rows(),
         {{"mouse-smooth", "pointer", Control::toggle, "e5c59845a5", "5cea8035a4", "06d5e1d6e5", ""},
          {"mouse-navigation", "pointer", Control::toggle, "a65bb34aff", "f7609a5263", "36a8a196cc", ""},
          {"mouse-reverse", "pointer", Control::toggle, "91a167fd49", "c8352df605", "3a57d0c9f6", ""},
          {"mouse-horizontal-reverse", "pointer", Control::toggle, "d669edc945", "81eefce23d", "8b573e1115", ""},
          {"finder-remember-size", "finder", Control::toggle, "08d499ed0d", "e961387700", "0d4ae6f6d5", ""},
          {"finder-auto-rename", "finder", Control::toggle, "5ce9ef602e", "3995d6602f", "d1095c306d", ""},
          {"finder-window-switcher", "", Control::toggle, "", "", "", ""},
          {"finder-command-t-window", "", Control::toggle, "utility.copy.27.title", "", "", ""}}},
        {"keyboards",
         input::KeyboardWorkbenchArea::rows(),
         {{"keyboard-windows-layout", "keyboard", Control::toggle, "7bbcc35f5e", "1f91a5bdb0", "c1e985958d", ""},
          {"keyboard-fast-language", "keyboard", Control::toggle, "c72d954533", "7e321bd35d", "d15180965f", ""},
          {"keyboard-language-key", "keyboard", Control::detail, "ae10a86444", "267aef0071", "b35db5e9ba", ""},
          {"keyboard-repeat", "keyboard", Control::toggle, "9460d3c861", "5cdd719bd0", "2eac835f18", ""},
          {"keyboard-clean", "keyboard", Control::action, "d3af76813f", "b85c783fad", "5ff57a8e57", "5702a55a02"}}},
        {"conveniences",
         conveniences::ConveniencesWorkbenchArea::rows(),
         {{"finder-path-bar", "finder", Control::toggle, "0452f828b1", "01610cecef", "61212b51e0", ""},
          {"finder-new-file", "", Control::toggle, "utility.views.title.new_file", "", "", ""},
          {"finder-copy-path", "", Control::toggle, "utility.views.title.copy_path", "", "", ""},
          {"finder-open-terminal", "", Control::toggle, "utility.views.title.open_terminal", "", "", ""}}},
        {"storage",
         storage::StorageWorkbenchArea::rows(),
         {{"storage-benchmark", "system", Control::detail, "ed376cbb25", "54fca7fb50", "78c9d92707", "78f7bd68a0"},
          {"storage-safe-eject", "", Control::toggle, "utility.views.title.safe_eject", "", "", ""},
          {"storage-explainer", "", Control::toggle, "utility.views.title.volume_uses", "", "", ""}}},
        {"network",
         network::NetworkWorkbenchArea::rows(),
         {{"network-peripheral-battery", "apps", Control::configurableToggle, "84a3007917", "4e18bdbd11", "76d42ba576",
           "6eb4b8308d"},
          {"network-nas", "", Control::toggle, "utility.views.title.network_shares", "", "", ""},
          {"network-drop-log", "", Control::toggle, "utility.views.title.drop_log", "", "", ""}}},
    };
    return areas;
}

TEST(WorkbenchAreaTables, EachAreaListsItsFeaturesByStoredNameWithTheirSectionsAndKeys) {
    for (const auto& area : expectedAreas()) {
        SCOPED_TRACE(area.name);
        // Guards the indexing below, since a shorter table would be read past its end. Being an
        // ASSERT, it leaves the whole test, so the areas after a mismatch are not looked at in
        // that run.
        ASSERT_EQ(area.table.size(), area.rows.size());
        for (std::size_t at = 0; at < area.rows.size(); ++at) {
            const auto& row = area.table[at];
            const auto& expected = area.rows[at];
            SCOPED_TRACE(expected.id);
            EXPECT_EQ(utilities::rawValue(row.id), expected.id);
            // A missing section is turned into an empty string, which makes "no row of its own"
            // comparable with the expectation. The audio rows compare "audio" with "audio", while
            // display-live-peek compares two empty strings.
            EXPECT_EQ(row.section ? std::string(utilities::rawValue(*row.section)) : std::string(), expected.section);
            if (row.section) {
                EXPECT_EQ(row.control, expected.control);
            }
            EXPECT_EQ(row.titleKey, key(expected.title));
            EXPECT_EQ(row.summaryKey, key(expected.summary));
            EXPECT_EQ(row.conditionKey, key(expected.condition));
            EXPECT_EQ(row.actionTitleKey, key(expected.actionTitle));
        }
    }
}

// Every feature has one owner, so a switch, an action and a lifecycle step reach one area.
TEST(WorkbenchAreaTables, NoTwoAreasListTheSameFeature) {
    // One set spans all the tables, so a feature listed twice within a single table fails just
    // like one listed by two areas. insert() reports false in its second member when the id is
    // already there.
    std::set<UtilityBackendFeatureID> seen;
    for (const auto& table : testing::builtInAreaTables())
        for (const auto& row : table) EXPECT_TRUE(seen.insert(row.id).second) << utilities::rawValue(row.id);
}

// Two small tables of its own, so the catalogue's rules show without the product's rows.
constexpr WorkbenchFeatureRow kFirst[] = {
    {.id = UtilityBackendFeatureID::audioMicMute,
     .section = UtilityWorkbenchCategory::audio,
     .titleKey = "t.mute",
     .summaryKey = "s.mute",
     .conditionKey = "c.mute",
     .place = 30},
    {.id = UtilityBackendFeatureID::displayVolume, .titleKey = "t.volume"},
    {.id = UtilityBackendFeatureID::keyboardClean,
     .section = UtilityWorkbenchCategory::keyboard,
     .control = Control::action,
     .titleKey = "t.clean",
     .actionTitleKey = "a.clean",
     .place = 10},
};
// Chosen to collide with the first table. The language key shares place 10 with keyboardClean, so
// only the order of the tables can separate them, and audioMicMute is listed again with another
// section and title, so a catalogue that took the later listing would be noticed.
constexpr WorkbenchFeatureRow kSecond[] = {
    {.id = UtilityBackendFeatureID::keyboardLanguageKey,
     .section = UtilityWorkbenchCategory::keyboard,
     .control = Control::detail,
     .titleKey = "t.key",
     .showsDefaultStatus = false,
     .place = 10},
    {.id = UtilityBackendFeatureID::audioMicMute, .section = UtilityWorkbenchCategory::display, .titleKey = "t.again"},
};

// Each text is its language code, a colon and its own key, such as "ko:t.mute". One comparison
// therefore proves both that the right key was looked up and that the right language was used.
l10n::LanguagePack markedPack() {
    l10n::LanguagePack::Strings strings;
    for (const std::string name :
         {"t.mute", "s.mute", "c.mute", "t.volume", "t.clean", "a.clean", "t.key", "t.again", "utility.ui.e0317622ae"})
        strings[name] = {{"en", "en:" + name}, {"ko", "ko:" + name}};
    return l10n::LanguagePack(std::move(strings));
}

class UtilityWorkbenchCatalogueTest : public ::testing::Test {
protected:
    // Declared before the catalogue, as is the language, because members are initialised in this
    // order and the catalogue's initialiser uses both.
    l10n::Localizer localizer{markedPack()};
    std::string language = "en";
    // The language is passed as a function that reads the member when called, so a test can change
    // the language without building a new catalogue.
    UtilityWorkbenchCatalogue catalogue{localizer, [this] { return language; }, {kFirst, kSecond}};
};

TEST_F(UtilityWorkbenchCatalogueTest, RowsComeByPlaceThenAreaOrderWithTheirTextsInTheStoredLanguage) {
    const auto rows = catalogue.features();
    // Five listings make three rows: displayVolume has no section, and the second audioMicMute is
    // dropped.
    ASSERT_EQ(rows.size(), 3u) << "a feature without a section has no row; a second listing is ignored";
    // Both keyboard rows have place 10, so the first table's comes before the second's. The mute
    // row has place 30 and comes last, although its table lists it first.
    EXPECT_EQ(rows[0].id, UtilityBackendFeatureID::keyboardClean);
    EXPECT_EQ(rows[1].id, UtilityBackendFeatureID::keyboardLanguageKey);
    EXPECT_EQ(rows[2].id, UtilityBackendFeatureID::audioMicMute);
    // Audio comes from the first listing; the second one says display.
    EXPECT_EQ(rows[2].category, UtilityWorkbenchCategory::audio);
    EXPECT_EQ(rows[2].title, "en:t.mute");
    EXPECT_EQ(rows[2].summary, "en:s.mute");
    EXPECT_EQ(rows[2].condition, "en:c.mute");
    // A row without an action title key gives no title at all, not an empty one.
    EXPECT_EQ(rows[2].actionTitle, std::nullopt);
    EXPECT_EQ(rows[2].defaultStatus, "en:utility.ui.e0317622ae");
    EXPECT_EQ(rows[0].actionTitle, "en:a.clean");
    EXPECT_EQ(rows[0].control, Control::action);
    EXPECT_EQ(rows[1].defaultStatus, "") << "the language key shows its key instead";
}

TEST_F(UtilityWorkbenchCatalogueTest, SectionsAndRowlessTitlesComeFromTheOwningTable) {
    EXPECT_EQ(catalogue.category(UtilityBackendFeatureID::audioMicMute), UtilityWorkbenchCategory::audio);
    EXPECT_EQ(catalogue.category(UtilityBackendFeatureID::displayVolume), std::nullopt);
    // The category is absent both for a listed feature without a section and for one no table
    // lists, so it can't tell the two apart. row() can: it returns null for the unlisted one.
    EXPECT_EQ(catalogue.category(UtilityBackendFeatureID::networkNAS), std::nullopt) << "listed by no table";
    EXPECT_EQ(catalogue.rowlessTitleKey(UtilityBackendFeatureID::displayVolume), "t.volume");
    // This title key is given only for features without a row. A feature with a section already
    // shows its title in the list, so the answer is empty although its table holds "t.mute".
    EXPECT_EQ(catalogue.rowlessTitleKey(UtilityBackendFeatureID::audioMicMute), std::nullopt);
    EXPECT_EQ(catalogue.row(UtilityBackendFeatureID::networkNAS), nullptr);
}

TEST_F(UtilityWorkbenchCatalogueTest, ALanguageChangeChangesEveryTextOfTheNextListOnly) {
    const auto english = catalogue.features();
    language = "ko";
    const auto korean = catalogue.features();
    ASSERT_EQ(english.size(), korean.size());
    for (std::size_t index = 0; index < english.size(); ++index) {
        EXPECT_EQ(english[index].id, korean[index].id);
        // Drops the three characters of "en:" to get back to the key: "en:t.clean" gives
        // "t.clean", so "ko:t.clean" is expected.
        EXPECT_EQ(korean[index].title, "ko:" + english[index].title.substr(3));
    }
    // An empty language stands for no stored choice. The front row is still keyboardClean, as the
    // order does not depend on the language.
    language.clear();
    EXPECT_EQ(catalogue.features().front().title, "en:t.clean") << "no stored language reads as English";
}

}  // namespace
}  // namespace quillmar::workbench
