/*
 * Checks the texts in the language resources against two tables that pair a key with the number of
 * "%s" markers its text must hold. No page or model is started: the tables stand for what the page
 * fills in, so they have to change together with it. The first test looks up each language's entry
 * in the pack directly, for eight languages. The second asks the localizer, for English and Korean
 * only. Both name the key and the language when a check fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"

namespace quillmar::testing {
namespace {

// Counts the markers from left to right, going on two characters after each find, so "%s: %s"
// gives 2 and an empty text gives 0. Only the exact pair "%s" counts: a numbered form such as
// "%1$s" adds nothing, and a text using it would miss its expected number.
std::size_t markersIn(const std::string& text) {
    std::size_t count = 0;
    for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 2)) ++count;
    return count;
}

// Every text the fan page composes ships in each language with exactly the placeholders the
// page fills, so no name is lost and no "%s" shows.
TEST(FanPageTexts, ShipInEveryLanguageWithThePlaceholdersThePageFills) {
    // These are the real resources, not texts made up for the test, so an edit to a translation
    // alone can make it fail.
    const auto pack = l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR));
    // Each number is how many values the page puts into that text. With 2 for
    // "fan.status.daemon_answer", a translation holding one marker would drop a value, and one
    // holding three would show a bare "%s". When the page fills one value more or less, the row
    // and the text in all eight languages change together. Keys that differ by one character, such
    // as the two macOS short names, are separate entries and both must exist.
    const std::vector<std::pair<const char*, std::size_t>> texts = {
        {"fan.status.default", 0},
        {"fan.status.apply_success_named", 1},
        {"fan.status.apply_failure_named", 1},
        {"fan.status.live_apply_success", 0},
        {"fan.status.live_apply_failure", 0},
        {"fan.status.custom_apply_success", 1},
        {"fan.status.daemon_answer", 2},
        {"fan.status.daemon_silent", 1},
        {"fan.status.awaiting_fans", 0},
        {"fan.status.not_in_force", 0},
        {"fan.preset.name_required", 0},
        {"fan.preset.duplicate", 0},
        {"fan.preset.saved_named", 1},
        {"fan.preset.select_to_update", 0},
        {"fan.preset.select_to_update_2", 0},
        {"fan.preset.updated_named", 1},
        {"fan.preset.select_to_delete", 0},
        {"fan.preset.deleted_named", 1},
        {"fan.preset.limit_reached", 1},
        {"fan.preset.reserved_name", 1},
        {"fan.preset.save_failed", 0},
        {"fan.preset.file_quarantined", 1},
        {"fan.preset.file_unreadable", 0},
        {"fan.preset.system_section", 0},
        {"fan.preset.custom_section", 0},
        {"fan.preset.custom_empty", 0},
        {"fan.preset_name_placeholder", 0},
        {"fan.mode.macos_default.short", 0},
        {"fan.mode.macos_default_short", 0},
        {"fan.help.fixed_anchor", 3},
        {"fan.help.drag_point", 1},
        {"fan.help.macos_mode", 0},
        {"fan.help.preset_select", 0},
        {"state.macos_default", 0},
        {"feature.fan.quillmar_curve_control", 0},
        {"feature.fan.custom_preset", 0},
    };
    for (const auto& [key, markers] : texts) {
        const auto entry = pack.entry(key);
        // An assertion, since the entry is dereferenced below. It ends the whole test, so the keys
        // after a missing one are not checked in that run.
        ASSERT_TRUE(entry) << key;
        for (const char* lang : {"en", "ko", "zh-Hans", "zh-Hant", "ja", "de", "es", "fr"}) {
            // Looks in the entry's own map, so a language without a translation shows as missing
            // and is not covered by another language's text.
            auto text = entry->find(lang);
            // Has to stop here as well: the end iterator has no text to count in.
            ASSERT_NE(text, entry->end()) << key << " " << lang;
            // A wrong count does not stop the loop, so one run lists every language whose text is
            // off, as long as no key or language is missing.
            EXPECT_EQ(markersIn(text->second), markers) << key << " " << lang;
        }
    }
}

// The texts of the curve card, the mode cards, the tools and the two sheets ship in English and
// Korean with the placeholders the page fills.
TEST(FanPageTexts, TheCardsToolsAndSheetsShipInEnglishAndKorean) {
    // The localizer takes over the loaded pack, and the texts are then read by key and language
    // through tr().
    const l10n::Localizer localizer{l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR))};
    // Four of these texts take one value: the current curve, the current temperature, and the two
    // messages about an applied page and a saved rule. The zeros are checked too, since a marker
    // added to a plain title or note would be shown to the user as it is. Each numbered modal text
    // has a heading under its own key, so a new one needs two rows.
    const std::vector<std::pair<const char*, std::size_t>> texts = {
        {"fan.calibration.apply_recommended", 0},
        {"fan.calibration.mode", 0},
        {"fan.calibration.note", 0},
        {"fan.calibration.result_contract_waiting", 0},
        {"fan.calibration.result_curve", 0},
        {"fan.calibration.start", 0},
        {"fan.calibration.step_response", 0},
        {"fan.calibration.thermal_resistance", 0},
        {"fan.current.curve", 1},
        {"fan.current.temperature", 1},
        {"fan.curve.desc_active", 0},
        {"fan.curve.desc_default", 0},
        {"fan.curve.disabled", 0},
        {"fan.section.operating_mode", 0},
        {"fan.section.tessvale_library", 0},
        {"fan.smart_app.add_app", 0},
        {"fan.smart_app.add_app_missing_contract", 0},
        {"fan.smart_app.note", 0},
        {"fan.smart_app.on_exit", 0},
        {"fan.smart_app.on_launch", 0},
        {"fan.smart_app.page_applied", 1},
        {"fan.smart_app.preemptive", 0},
        {"fan.smart_app.save_failure", 0},
        {"fan.smart_app.save_rule", 0},
        {"fan.smart_app.save_success", 1},
        {"fan.smart_app.status.default", 0},
        {"fan.smart_app.status.saving", 0},
        {"fan.smart_app_preset_cooling", 0},
        {"fan.tools.open_calibration", 0},
        {"fan.tools.open_smart_app", 0},
        {"feature.fan.calibration", 0},
        {"feature.fan.calibration.desc", 0},
        {"feature.fan.macos_default.desc", 0},
        {"feature.fan.macos_default.modal.1", 0},
        {"feature.fan.macos_default.modal.1.heading", 0},
        {"feature.fan.macos_default.modal.2", 0},
        {"feature.fan.macos_default.modal.2.heading", 0},
        {"feature.fan.macos_default.modal.3", 0},
        {"feature.fan.macos_default.modal.3.heading", 0},
        {"feature.fan.macos_default.modal.4", 0},
        {"feature.fan.macos_default.modal.4.heading", 0},
        {"feature.fan.macos_default.result", 0},
        {"feature.fan.preemptive_cooling", 0},
        {"feature.fan.preemptive_cooling.desc", 0},
        {"feature.fan.quillmar_curve_control.desc", 0},
        {"feature.fan.quillmar_curve_control.modal.1", 0},
        {"feature.fan.quillmar_curve_control.modal.1.heading", 0},
        {"feature.fan.quillmar_curve_control.modal.2", 0},
        {"feature.fan.quillmar_curve_control.modal.2.heading", 0},
        {"feature.fan.quillmar_curve_control.modal.3", 0},
        {"feature.fan.quillmar_curve_control.modal.3.heading", 0},
        {"feature.fan.quillmar_curve_control.modal.4", 0},
        {"feature.fan.quillmar_curve_control.modal.4.heading", 0},
        {"feature.fan.quillmar_curve_control.result", 0},
        {"feature.fan.smart_app_preset", 0},
        {"feature.fan.smart_app_preset.desc", 0},
    };
    for (const auto& [key, markers] : texts) {
        // Just these two languages are required for this table; a text to be held to all eight
        // belongs in the first one.
        for (const char* lang : {"en", "ko"}) {
            const std::string text = localizer.tr(key, lang);
            // A result equal to the key counts as a missing text. This check is needed beside the
            // marker count: a key holds no "%s", so a missing text with an expected count of 0
            // would pass the count alone. The comparison is by content, as one side is a
            // std::string.
            EXPECT_NE(text, key) << key << " " << lang;
            // Neither check stops the loop, so one run reports every missing or wrong text in both
            // languages.
            EXPECT_EQ(markersIn(text), markers) << key << " " << lang;
        }
    }
}

}  // namespace
}  // namespace quillmar::testing
