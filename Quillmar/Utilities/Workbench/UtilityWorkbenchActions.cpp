#include <string>
#include <vector>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using utilities::UtilityErrorReport;
using F = UtilityBackendFeatureID;

}  // namespace

void UtilityWorkbenchModel::perform(const UtilityWorkbenchFeature& feature) {
    if (utilities::conveniences::ConveniencesWorkbenchArea::hasAction(feature.id))
        return conveniences_.perform(feature.id);
    switch (feature.id) {
        case F::keyboardClean:
            keyboards_.startKeyboardCleaning();
            return;
        case F::storageSafeEject:
            storage_.listVolumes();
            return;
        case F::storageExplainer:
            storage_.inspectVolumeUses();
            return;
        case F::networkNAS:
            network_.listShares();
            return;
        default:
            return;
    }
}

}  // namespace quillmar::workbench
