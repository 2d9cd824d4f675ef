/*
 * Turns a snapshot of the page's state into what the preset bar displays: titles, menu entries
 * with their check marks, and which buttons can be used. Save, Update and Delete all rest on one
 * lookup, matchingCustomPreset(), so Save is never enabled together with the other two, and macOS
 * default mode disables all three. The snapshot is moved in, but the localizer is kept by
 * reference and must outlive the bar.
 */
#include "Quillmar/FanCurve/FanPresetBar.h"

#include <array>
#include <utility>

#include "Quillmar/FanCurve/FanFeatureCatalogue.h"
#include "Quillmar/FanCurve/PresetNames.h"

namespace quillmar::fanpage {

FanPresetBar::FanPresetBar(Inputs inputs, const l10n::Localizer& localizer, std::string lang)
    : inputs_(std::move(inputs)), localizer_(localizer), lang_(std::move(lang)) {}

std::string FanPresetBar::trimmedName() const {
    return PresetNames::trimmed(inputs_.customPresetName);
}

std::optional<fancurve::FanCurveSettings> FanPresetBar::matchingCustomPreset() const {
    // A selected ID that is no longer in the list does not end the search; the name field then
    // decides, as if nothing were selected.
    if (inputs_.selectedCustomPresetID)
        if (auto selected = PresetNames::withID(inputs_.customPresets, *inputs_.selectedCustomPresetID))
            return selected;
    const std::string name = trimmedName();
    if (name.empty()) return std::nullopt;
    return PresetNames::withName(inputs_.customPresets, name);
}

bool FanPresetBar::canSaveNewPreset() const {
    if (inputs_.isMacOSDefault || trimmedName().empty()) return false;
    // While the selected preset is still stored it matches whatever the field says, so Save stays
    // off. With nothing selected and "Quiet" stored, typing "Quiet" turns Save off and Update and
    // Delete on.
    return !matchingCustomPreset();
}

bool FanPresetBar::canManageSelectedCustomPreset() const {
    return !inputs_.isMacOSDefault && matchingCustomPreset().has_value();
}

std::optional<std::string> FanPresetBar::selectedCustomPresetName() const {
    if (!inputs_.selectedCustomPresetID) return std::nullopt;
    auto selected = PresetNames::withID(inputs_.customPresets, *inputs_.selectedCustomPresetID);
    if (!selected) return std::nullopt;
    return selected->name;
}

std::string FanPresetBar::menuTitle() const {
    if (inputs_.isMacOSDefault) return tr("fan.mode.macos_default_short");
    // A selected ID without a stored preset gives no name, so the title falls back to the one the
    // page passed in.
    return selectedCustomPresetName().value_or(inputs_.presetTitle);
}

std::string FanPresetBar::menuHelp() const {
    return tr(inputs_.isMacOSDefault ? "fan.help.macos_mode" : "fan.help.preset_select");
}

std::string FanPresetBar::nameFieldPlaceholder() const {
    return tr("fan.preset_name_placeholder");
}

FanPresetBar::Button FanPresetBar::saveButton() const {
    const bool enabled = canSaveNewPreset();
    return {enabled, enabled ? FanColorToken::orange : FanColorToken::grey, tr("common.save")};
}

FanPresetBar::Button FanPresetBar::updateButton() const {
    const bool enabled = canManageSelectedCustomPreset();
    return {enabled, enabled ? FanColorToken::blue : FanColorToken::grey, tr("common.update")};
}

FanPresetBar::Button FanPresetBar::deleteButton() const {
    const bool enabled = canManageSelectedCustomPreset();
    return {enabled, enabled ? FanColorToken::red : FanColorToken::grey, tr("common.delete")};
}

std::string FanPresetBar::systemSectionTitle() const {
    return tr("fan.preset.system_section");
}

std::vector<FanPresetBar::MenuEntry> FanPresetBar::systemEntries() const {
    constexpr std::array<std::int64_t, 3> kOrder{FanFeatureCatalogue::kBalanced, FanFeatureCatalogue::kSilent,
                                                 FanFeatureCatalogue::kPerformance};
    std::vector<MenuEntry> entries;
    for (const std::int64_t id : kOrder) {
        // A selected custom preset takes the check mark from the system entries, even if
        // selectedPreset still holds one of their IDs.
        const bool checked = !inputs_.selectedCustomPresetID && inputs_.selectedPreset == id;
        entries.push_back({FanFeatureCatalogue::specTitle(id, localizer_, lang_), checked, id, std::nullopt});
    }
    return entries;
}

std::string FanPresetBar::customSectionTitle() const {
    return tr("fan.preset.custom_section");
}

std::vector<FanPresetBar::MenuEntry> FanPresetBar::customEntries() const {
    std::vector<MenuEntry> entries;
    for (const auto& preset : inputs_.customPresets) {
        const bool checked = inputs_.selectedCustomPresetID == preset.id;
        // The entry carries the whole preset, so a menu action can apply it without looking it up
        // again.
        entries.push_back({preset.name, checked, std::nullopt, preset});
    }
    return entries;
}

std::string FanPresetBar::customEmptyText() const {
    return tr("fan.preset.custom_empty");
}

}  // namespace quillmar::fanpage
