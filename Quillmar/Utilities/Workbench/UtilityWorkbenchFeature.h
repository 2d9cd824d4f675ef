#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"

namespace quillmar::workbench {

// One row of the workbench page: the feature, its section, its texts (already translated), the
// kind of control it is drawn with, and what its area's table says of its guide and detail sheet.
struct UtilityWorkbenchFeature {
    using Control = WorkbenchControl;

    utilities::UtilityBackendFeatureID id;
    utilities::UtilityWorkbenchCategory category;
    std::string title;
    std::string summary;
    std::string condition;
    Control control;
    std::optional<std::string> actionTitle;
    std::string defaultStatus;
    WorkbenchDetailKind detail = WorkbenchDetailKind::general;
    std::optional<std::int64_t> approvedCopy = std::nullopt;
    std::string explanationKey = {};
    bool needsInputAccess = false;
    bool editsInline = false;
    bool detailNamesInputAccess = false;
    bool forOtherMakersKeyboard = false;
    bool followsChosenKeyboard = false;

    bool operator==(const UtilityWorkbenchFeature&) const = default;
};

}  // namespace quillmar::workbench
