#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"
#include "Quillmar/Utilities/Input/WorkbenchInputFeatures.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchFeature.h"

namespace quillmar::workbench {

using utilities::input::FeatureIDSet;
using utilities::input::keyboardProfileFeatureIDs;
using utilities::input::runtimeFeatureIDs;

// The fixed list of rows the workbench page shows. It depends on no hardware, permission or
// model state; only its texts follow the language, which is read again for every text so that
// a language change shows in the next list.
class UtilityWorkbenchCatalogue {
public:
    UtilityWorkbenchCatalogue(const l10n::Localizer& localizer, std::function<std::string()> selectedLanguage);

    std::vector<UtilityWorkbenchFeature> features() const;
    // The section of a feature's row; none for the features the page reaches only through
    // detail panes, panels and actions.
    static std::optional<utilities::UtilityWorkbenchCategory> category(utilities::UtilityBackendFeatureID id);
    // The title key of a feature without a row, whose sheets still need a name in the user's
    // language; none for the features with a row (their title comes with the row) and for
    // those named by their approved copy.
    static std::optional<std::string_view> rowlessTitleKey(utilities::UtilityBackendFeatureID id);

private:
    std::string text(std::string_view key) const;

    const l10n::Localizer& localizer_;
    std::function<std::string()> selectedLanguage_;
};

}  // namespace quillmar::workbench
