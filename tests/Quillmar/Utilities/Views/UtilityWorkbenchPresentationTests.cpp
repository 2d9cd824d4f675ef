// The workbench page's rules without a display: row records, the status line and its colour,
// the lockout overlay's texts and its watchdog, and the device name rule.
#include <gtest/gtest.h>

#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/Utilities/Keyboards/Views/KeyboardCleaningPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "tests/Quillmar/Utilities/WorkbenchAreaTables.h"

namespace quillmar::utilities::views::presentation {
namespace {

using F = UtilityBackendFeatureID;
using Control = UtilityWorkbenchFeature::Control;
using input::UtilityKeyboardCleaningState;

// Every key reads as itself, except the texts a test gives.
Translate translations(std::map<std::string, std::string> texts) {
    // The lambda takes the map over by move and owns it, so the returned translator stays usable
    // after this function has returned.
    return [texts = std::move(texts)](std::string_view key) {
        // The map is keyed by std::string with the default ordering, which has no lookup by
        // string_view, so the key is copied into a string first.
        const auto found = texts.find(std::string(key));
        return found == texts.end() ? std::string(key) : found->second;
    };
}

// A row with texts of its own and what its area's table says of its guide and sheet.
UtilityWorkbenchFeature feature(F id, Control control, std::optional<std::string> actionTitle = std::nullopt) {
    // Title, summary and condition each hold a different text, so an expectation shows which field
    // a presentation function read, or that it used a copy key instead.
    UtilityWorkbenchFeature row{.id = id,
                                .category = UtilityWorkbenchCategory::keyboard,
                                .title = "Own title",
                                .summary = "Own summary",
                                .condition = "Own condition",
                                .control = control,
                                .actionTitle = std::move(actionTitle),
                                .defaultStatus = "Ready"};
    // Both objects are static, so they are built on the first call and shared by later ones. The
    // localizer has to come first because the catalogue is constructed with it.
    static const l10n::Localizer localizer{l10n::LanguagePack()};
    static const ::quillmar::workbench::UtilityWorkbenchCatalogue catalogue(
        localizer, {}, ::quillmar::workbench::testing::builtInAreaTables());
    // Needs the finished id, so it runs after the row is filled in. Without it the rows would lack
    // their area's guide and sheet data.
    catalogue.describe(row);
    return row;
}

// rowSpec has two sources of text. With approved copy, title, label and modal are numbered copy
// keys and the result stays empty. Without it, as for the new-file row, the row's own title is
// used, its condition becomes the modal text and its summary the result.
TEST(WorkbenchPresentation, RowRecordsUseTheApprovedCopyOrTheFeaturesOwnTexts) {
    const auto priority = rowSpec(feature(F::audioPriority, Control::configurableToggle));
    EXPECT_EQ(priority.id, 10000);
    EXPECT_EQ(priority.title, "utility.copy.1.title");
    EXPECT_EQ(priority.uiLabel, "utility.copy.1.summary");
    EXPECT_EQ(priority.modal, std::vector<std::string>{"utility.copy.1.more"});
    EXPECT_TRUE(priority.result.empty());
    const auto benchmark = rowSpec(feature(F::storageBenchmark, Control::detail));
    // The copy number can't be computed from the id: 10000 goes with copy 1, but 10032 goes with
    // copy 31.
    EXPECT_EQ(benchmark.id, 10032);
    EXPECT_EQ(benchmark.title, "utility.copy.31.title");
    const auto newFile = rowSpec(feature(F::finderNewFile, Control::action));
    EXPECT_EQ(newFile.id, 10019);
    EXPECT_EQ(newFile.title, "Own title");
    EXPECT_EQ(newFile.modal, std::vector<std::string>{"Own condition"});
    EXPECT_EQ(newFile.result, "Own summary");
}

// rowState chooses the button's title, symbol and press action from the control, the input trust
// and the feature itself. The table varies one of these at a time where it can, so neighbouring
// cases show what each one changes.
TEST(WorkbenchPresentation, TheAccessoryFollowsTheControlTheLockAndTheInlineEditors) {
    // Both a mouse and a keyboard are selected, so no row in the table is disabled for want of a
    // device; that case is checked separately after the loop.
    const DeviceSelection devices{.selectedMouseID = "m", .selectedKeyboardID = "k", .keyboards = {}};
    const auto tr = translations({{"utility.ui.6b995a455e", "Why locked?"},
                                  {"utility.ui.ac2a58826d", "Run"},
                                  {"utility.ui.115bced492", "Settings"}});
    // title tells nullopt from an empty string: the two compare unequal, so a case has to say
    // exactly which one the row yields.
    struct Case {
        UtilityWorkbenchFeature feature;
        bool trusted;
        std::optional<std::string> title;
        std::string symbol;
        RowState::Press press;
        bool toggle;
    };
    // Missing trust changes the keyboard cleaning and language key rows to the lock symbol and the
    // explanation, while the pointer and key repeat rows keep their gear without it. Cleaning
    // without an action title falls back to the translated "Run". The unavailable control shows no
    // switch, although the same feature as a toggle does.
    const std::vector<Case> cases{
        {feature(F::keyboardClean, Control::action, "Clean"), false, "Why locked?", "lock.open.fill",
         RowState::Press::explainInputAccess, false},
        {feature(F::keyboardClean, Control::action, "Clean"), true, "Clean", "play.fill", RowState::Press::perform,
         false},
        {feature(F::keyboardClean, Control::action), true, "Run", "play.fill", RowState::Press::perform, false},
        // The inline rows' buttons show the icon alone, so their sheets can still be opened.
        {feature(F::keyboardLanguageKey, Control::detail), false, "", "lock.open.fill",
         RowState::Press::explainInputAccess, false},
        {feature(F::keyboardLanguageKey, Control::detail), true, "", "gearshape.fill", RowState::Press::openDetail,
         false},
        {feature(F::keyboardRepeat, Control::toggle), false, std::nullopt, "gearshape.fill",
         RowState::Press::openDetail, true},
        {feature(F::audioPriority, Control::configurableToggle), true, "Settings", "gearshape.fill",
         RowState::Press::openDetail, true},
        {feature(F::mousePointer, Control::detail), false, "", "gearshape.fill", RowState::Press::openDetail, false},
        // The fast-switching row keeps its switch and, having settings of its own, its gear.
        {feature(F::keyboardFastLanguage, Control::toggle), true, "", "gearshape.fill", RowState::Press::openDetail,
         true},
        {feature(F::keyboardRepeat, Control::unavailable), true, std::nullopt, "gearshape.fill",
         RowState::Press::openDetail, false},
    };
    for (const auto& c : cases) {
        const auto state = rowState(c.feature, {.devices = devices, .trustedForInput = c.trusted}, tr);
        // All cases share the expectations below, so a failure is traced to its feature id.
        // Several cases use the same feature; the compared values then tell them apart.
        SCOPED_TRACE(std::string(rawValue(c.feature.id)));
        EXPECT_EQ(state.accessoryTitle, c.title);
        EXPECT_EQ(state.accessorySymbol, c.symbol);
        EXPECT_EQ(state.press, c.press);
        EXPECT_EQ(state.showsToggle, c.toggle);
    }
    // Two separate grounds for disabling: the unavailable control does it even with both devices
    // selected, and an otherwise working keyboard toggle is disabled once no device is selected.
    EXPECT_TRUE(rowState(feature(F::keyboardRepeat, Control::unavailable), {.devices = devices}, tr).disabled);
    EXPECT_TRUE(rowState(feature(F::keyboardRepeat, Control::toggle), {.devices = {}}, tr).disabled);
    // A row its area says is not ready yet is disabled with the area's reason; the others are not.
    const auto notReady = [](F id) -> std::optional<std::string_view> {
        // The callback is asked per feature. A key means the row is not ready, and nullopt means
        // it has no objection.
        if (id == F::audioMicMute) return "utility.row.reason.no_readable_input";
        return std::nullopt;
    };
    const auto mute =
        rowState(feature(F::audioMicMute, Control::toggle), {.devices = devices, .notReadyReasonKey = notReady}, tr);
    EXPECT_TRUE(mute.disabled);
    // The reason is passed on as a key, not as translated text, so whoever shows it has to
    // translate it.
    EXPECT_EQ(mute.disabledReasonKey, "utility.row.reason.no_readable_input");
    // Same callback, other feature: it answers nullopt here, so supplying a callback does not by
    // itself disable a row.
    EXPECT_FALSE(
        rowState(feature(F::audioBalance, Control::toggle), {.devices = devices, .notReadyReasonKey = notReady}, tr)
            .disabled);
}

TEST(WorkbenchPresentation, TheStatusLineHidesIdleTextsAndIsColouredByTheFirstMatchingText) {
    // The status functions recognise texts by their translation, so these entries supply the words
    // that the statuses below are matched against.
    const auto tr = translations({{"utility.ui.6609ccb10f", "Off"},
                                  {"utility.ui.f4a53b277b", "Running"},
                                  {"utility.ui.e0317622ae", "Ready"},
                                  {"utility.ui.2743911f83", "failed"},
                                  {"utility.ui.0619d3235c", "Applying"}});
    EXPECT_EQ(detailStatus(std::nullopt, tr), std::nullopt);
    // The surrounding blanks are trimmed before the comparison, so "  Off\n" counts as the idle
    // text and gives no status line.
    EXPECT_EQ(detailStatus("  Off\n", tr), std::nullopt);
    // The idle comparison covers the whole text. A status that merely begins with "Off" is still
    // shown.
    EXPECT_EQ(detailStatus("Off again", tr), "Off again");
    // This text contains both "failed" and "Applying". Red wins, so the failure text must be
    // tested before the one for work in progress; the other order would paint a failure blue.
    EXPECT_EQ(detailStatusColor("Applying failed", tr), uikit::DS::red());
    EXPECT_EQ(detailStatusColor("Applying", tr), uikit::DS::blue());
    EXPECT_EQ(detailStatusColor("Running", tr), uikit::DS::green());
    // A text that matches none of the known words gets the secondary text colour.
    EXPECT_EQ(detailStatusColor("Something else", tr), uikit::DS::textSec());
}

TEST(WorkbenchPresentation, TheDetailSheetExplainsEveryFeatureButTheBenchmark) {
    const auto tr = translations({});
    // With no explanation of its own, the feature gets its summary and condition joined by a blank
    // line. The key repeat row below has a dedicated text, which replaces both.
    EXPECT_EQ(detailExplanation(feature(F::audioBalance, Control::detail), tr), "Own summary\n\nOwn condition");
    EXPECT_EQ(detailExplanation(feature(F::keyboardRepeat, Control::toggle), tr), "utility.ui.0ba79f963a");
    EXPECT_EQ(detailExplanation(feature(F::storageBenchmark, Control::detail), tr), "");
    // The benchmark's sheet has no explanation yet is the taller of the two, 640 against 560.
    EXPECT_EQ(detailSheetHeight(feature(F::storageBenchmark, Control::detail)), 640);
    EXPECT_EQ(detailSheetHeight(feature(F::keyboardClean, Control::action)), 560);
    const auto clean = generalSection(feature(F::keyboardClean, Control::action, "Clean"));
    // generalSection is given the feature alone, without the trust state, so this flag says that
    // the section belongs to the feature, not that access is missing.
    EXPECT_TRUE(clean.showsInputAccess);
    EXPECT_EQ(clean.actionTitle, "Clean");
    const auto balance = generalSection(feature(F::audioBalance, Control::detail));
    // One expectation covers three absences. actionTitle is an optional, so in this condition it
    // counts as true when a title is present, even an empty one.
    EXPECT_FALSE(balance.showsInputAccess || balance.showsUnavailable || balance.actionTitle);
    EXPECT_TRUE(generalSection(feature(F::audioMicMute, Control::unavailable)).showsUnavailable);
}

// The current time is passed in as an argument, so the countdown and the watchdog are checked at
// exact instants without waiting.
TEST(WorkbenchPresentation, TheOverlayCountsUpToWholeSecondsAndItsWatchdogEndsAStuckLockout) {
    const platform::Clock::WallTime start{std::chrono::seconds(1000)};
    const auto tr = translations({{"utility.ui.3ef5b01f84", "Unlocks in %s s (100%%)"}});
    const auto preparing = UtilityKeyboardCleaningState::preparing(start + std::chrono::seconds(3));
    const auto early = cleaningOverlay(preparing, start + std::chrono::milliseconds(100), tr);
    // Partial seconds round up: 3 - 0.1 = 2.9 s left shows as 3. In the same way, 30 - 1.5 = 28.5
    // shows as 29 below.
    EXPECT_EQ(early.count, 3);
    EXPECT_EQ(early.title, "utility.ui.b037e264fd");
    const auto active = UtilityKeyboardCleaningState::active(start + std::chrono::seconds(30));
    const auto running = cleaningOverlay(active, start + std::chrono::milliseconds(1500), tr);
    EXPECT_EQ(running.count, 29);
    // The count replaces %s, and the doubled percent sign comes out as a single one.
    EXPECT_EQ(running.explanation, "Unlocks in 29 s (100%)");
    // Ten seconds past the end the count stays at 0 instead of going to -10.
    EXPECT_EQ(cleaningOverlay(active, start + std::chrono::seconds(40), tr).count, 0);

    // An active lockout is overdue from 3 s after its end, that instant included: it ends at 30,
    // so 32 is still in time and 33 is not.
    EXPECT_FALSE(cleaningOverdue(active, start + std::chrono::seconds(32)));
    EXPECT_TRUE(cleaningOverdue(active, start + std::chrono::seconds(33)));
    // While preparing, the stored time is the end of the countdown, at 3, and the lockout is still
    // to come. The limit is therefore 33 s after it, 30 s more than for the active state: 3 + 33 =
    // 36, so 35 is still in time.
    EXPECT_FALSE(cleaningOverdue(preparing, start + std::chrono::seconds(35)));
    EXPECT_TRUE(cleaningOverdue(preparing, start + std::chrono::seconds(36)));
    // The idle state has no lockout to end, so no amount of elapsed time makes it overdue.
    EXPECT_FALSE(cleaningOverdue(UtilityKeyboardCleaningState::idle(), start + std::chrono::hours(1)));
}

// The last two arguments are whether the button is enabled and whether it is held down. Enabling
// decides fill, content colour and shadow; holding lowers the opacity from 1.0 to 0.82.
TEST(WorkbenchPresentation, ThePrimaryButtonIsBlueWhenEnabledGreyWhenNotAndDimsWhileHeld) {
    const auto enabled = actionButtonLook("Apply", "", true, false);
    EXPECT_EQ(enabled.fill, uikit::DS::blue());
    EXPECT_EQ(enabled.content, uikit::DynamicColor::white());
    // The shadow is optional and is dereferenced next, so the test has to stop here if it is
    // absent.
    ASSERT_TRUE(enabled.shadow);
    EXPECT_EQ(enabled.shadow->blurRadius, 6);
    EXPECT_EQ(enabled.shadow->offsetY, 2);
    EXPECT_EQ(enabled.opacity, 1.0);
    const auto disabled = actionButtonLook("Apply", "", false, false);
    EXPECT_EQ(disabled.fill, uikit::DS::grey().opacity(0.12));
    EXPECT_EQ(disabled.content, uikit::DS::textDisabled());
    EXPECT_FALSE(disabled.shadow);
    EXPECT_EQ(actionButtonLook("Apply", "", true, true).opacity, 0.82);
}

TEST(WorkbenchPresentation, DeviceNamesAreTrimmedUpToFortyCharactersWithoutControls) {
    // The limit is inclusive: 40 characters pass and 41 do not.
    EXPECT_TRUE(isValidAlias(std::string(40, 'x')));
    EXPECT_FALSE(isValidAlias(std::string(41, 'x')));
    // Trimming comes before the check for control characters, so the trailing newline does no
    // harm. A tab between two words survives trimming and makes the name invalid, and a name of
    // blanks is empty after it.
    EXPECT_TRUE(isValidAlias("  Desk mouse \n"));
    EXPECT_FALSE(isValidAlias("   "));
    EXPECT_FALSE(isValidAlias("Desk\tmouse"));
    // Letters outside ASCII are accepted; their UTF-8 bytes must not be mistaken for control
    // characters.
    EXPECT_TRUE(isValidAlias("책상 마우스"));
    UtilityDeviceAliasTarget mouse;
    mouse.deviceID = "7";
    // The copy differs in its kind alone. The id puts the kind before the device ID, so a mouse
    // and a keyboard that share the ID "7" stay distinct. A new target counts as a mouse until its
    // kind is set.
    auto keyboard = mouse;
    keyboard.kind = input::UtilityPeripheralAliasKind::keyboard;
    EXPECT_EQ(mouse.id(), "mouse:7");
    EXPECT_EQ(keyboard.id(), "keyboard:7");
}

TEST(WorkbenchPresentation, CategoriesComeFromTheRouteAndFillOneArgumentAtATime) {
    // Names are matched with regard to case: "Finder" is dropped without an error, and the
    // recognised ones keep the route's order.
    EXPECT_EQ(
        categories({"finder", "Finder", "apps"}),
        (std::vector<UtilityWorkbenchCategory>{UtilityWorkbenchCategory::finder, UtilityWorkbenchCategory::apps}));
    // An empty route still needs a category to open on, and that is pointer.
    EXPECT_EQ(initialCategory({}), UtilityWorkbenchCategory::pointer);
    EXPECT_EQ(categoryTitle(UtilityWorkbenchCategory::finder, translations({})), "Finder");
    // Arguments fill the placeholders from left to right. The surplus "3" is ignored, and %% turns
    // into % without using up an argument.
    EXPECT_EQ(filled("%s of %s (%%)", {"1", "2", "3"}), "1 of 2 (%)");
    // A placeholder with no argument left stays in the text as %s.
    EXPECT_EQ(filled("%s and %s", {"1"}), "1 and %s");
}

}  // namespace
}  // namespace quillmar::utilities::views::presentation
