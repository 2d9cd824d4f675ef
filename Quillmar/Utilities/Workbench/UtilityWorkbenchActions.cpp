#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {

void UtilityWorkbenchModel::perform(const UtilityWorkbenchFeature& feature) {
    if (auto* area = owner(feature.id)) area->perform(feature.id);
}

}  // namespace quillmar::workbench
