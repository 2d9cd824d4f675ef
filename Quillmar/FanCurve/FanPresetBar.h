#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/FanCurve/FanColorToken.h"
#include "Quillmar/L10n/Localizer.h"
#include "shared/FanCurve/FanCurveSettings.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::fanpage {

// What the preset bar under the curve shows and allows: the preset menu, the name field and
// the Save, Update and Delete buttons. Computed from the page's state each time it is drawn;
// it holds nothing of its own.
class FanPresetBar {
public:
    struct Inputs {
        std::string presetTitle;  // the menu's title when no custom preset is selected
        bool isMacOSDefault = false;
        std::int64_t selectedPreset = 0;
        std::string customPresetName;  // the name field, as typed
        std::vector<fancurve::FanCurveSettings> customPresets;
        std::optional<shared::Uuid> selectedCustomPresetID;
    };

    struct Button {
        bool enabled = false;
        FanColorToken tint = FanColorToken::grey;
        std::string title;
    };

    // One entry of the menu; `featureID` for a built-in preset, `preset` for a custom one.
    struct MenuEntry {
        std::string title;
        bool checked = false;
        std::optional<std::int64_t> featureID;
        std::optional<fancurve::FanCurveSettings> preset;
    };

    FanPresetBar(Inputs inputs, const l10n::Localizer& localizer, std::string lang);

    // The custom preset the bar refers to: the selected one while it is stored, else the
    // first stored preset whose name equals the trimmed field exactly.
    std::optional<fancurve::FanCurveSettings> matchingCustomPreset() const;
    bool canSaveNewPreset() const;
    bool canManageSelectedCustomPreset() const;
    // The selected preset's stored name; never taken from the field.
    std::optional<std::string> selectedCustomPresetName() const;

    std::string menuTitle() const;
    std::string menuHelp() const;
    bool menuEnabled() const { return !inputs_.isMacOSDefault; }
    bool nameFieldEnabled() const { return !inputs_.isMacOSDefault; }
    std::string nameFieldPlaceholder() const;
    Button saveButton() const;
    Button updateButton() const;
    Button deleteButton() const;

    std::string systemSectionTitle() const;
    // Balanced, silent, performance.
    std::vector<MenuEntry> systemEntries() const;
    std::string customSectionTitle() const;
    // The stored custom presets in list order; empty when there are none.
    std::vector<MenuEntry> customEntries() const;
    // The plain text that stands in for the custom section while there are no custom presets.
    std::string customEmptyText() const;

private:
    std::string tr(const char* key) const { return localizer_.tr(key, lang_); }
    std::string trimmedName() const;

    Inputs inputs_;
    const l10n::Localizer& localizer_;
    std::string lang_;
};

}  // namespace quillmar::fanpage
