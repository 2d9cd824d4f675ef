#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {

void UtilityWorkbenchModel::refreshSystemAccessories() {
    storage_.refreshStorage();
    network_.refreshAccessories();
}

}  // namespace quillmar::workbench
