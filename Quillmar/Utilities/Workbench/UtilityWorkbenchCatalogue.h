#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchFeature.h"

namespace quillmar::workbench {

// The rows the workbench page shows, gathered from the feature tables of the areas it is built
// over. It depends on no hardware, permission or model state; only its texts follow the language,
// which is read again for every text so that a language change shows in the next list.
class UtilityWorkbenchCatalogue {
public:
    using Tables = std::vector<std::span<const WorkbenchFeatureRow>>;

    // The tables in area order; a feature listed twice is taken from its first table.
    UtilityWorkbenchCatalogue(const l10n::Localizer& localizer, std::function<std::string()> selectedLanguage,
                              Tables tables);

    // Every feature with a section, ordered by its place (equal places in area order).
    std::vector<UtilityWorkbenchFeature> features() const;
    // Takes what the feature's table says of its guide and detail sheet (the detail kind, the
    // approved copy, the explanation, input access) into `feature`; unchanged when no area lists it.
    void describe(UtilityWorkbenchFeature& feature) const;
    // The table entry of a feature; none when no area lists it.
    const WorkbenchFeatureRow* row(utilities::UtilityBackendFeatureID id) const;
    // The section of a feature's row; none for the features the page reaches only through
    // detail panes, panels and actions, and for those no area lists.
    std::optional<utilities::UtilityWorkbenchCategory> category(utilities::UtilityBackendFeatureID id) const;
    // The title key of a feature without a row, whose sheets still need a name in the user's
    // language; none for the features with a row (their title comes with the row) and for
    // those named by their approved copy.
    std::optional<std::string_view> rowlessTitleKey(utilities::UtilityBackendFeatureID id) const;

private:
    std::string text(std::string_view key) const;

    const l10n::Localizer& localizer_;
    std::function<std::string()> selectedLanguage_;
    Tables tables_;
};

}  // namespace quillmar::workbench
