#pragma once

#include <optional>
#include <string>

#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"

namespace quillmar::workbench {

// One row of the workbench page: the feature, its section, its texts (already translated) and
// the kind of control it is drawn with.
struct UtilityWorkbenchFeature {
    enum class Control { toggle, configurableToggle, action, detail, unavailable };

    utilities::UtilityBackendFeatureID id;
    utilities::UtilityWorkbenchCategory category;
    std::string title;
    std::string summary;
    std::string condition;
    Control control;
    std::optional<std::string> actionTitle;
    std::string defaultStatus;

    bool operator==(const UtilityWorkbenchFeature&) const = default;
};

}  // namespace quillmar::workbench
