#include <string>
#include <vector>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using utilities::UtilityErrorReport;
using F = UtilityBackendFeatureID;

constexpr std::string_view kCleaningStartedKey = "utility.ui.a35341776a";

}  // namespace

void UtilityWorkbenchModel::perform(const UtilityWorkbenchFeature& feature) {
    if (utilities::conveniences::ConveniencesWorkbenchArea::hasAction(feature.id))
        return conveniences_.perform(feature.id);
    switch (feature.id) {
        case F::keyboardClean:
            startKeyboardCleaning();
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

void UtilityWorkbenchModel::startKeyboardCleaning() {
    const auto id = F::keyboardClean;
    auto& runtime = env_.areas.inputRuntime;
    keys_.configuration.keyboardCleaning = true;
    bool registered = false;
    try {
        runtime.setConfiguration(keys_.configuration, runtimeOwner);
        registered = true;
        runtime.startKeyboardCleaning(3);
    } catch (const std::exception& error) {
        // The flag does not outlive a failed start, so no later registration locks the keyboard.
        keys_.configuration.keyboardCleaning = false;
        if (registered) {
            try {
                runtime.setConfiguration(keys_.configuration, runtimeOwner);
            } catch (const std::exception&) {
                // The runtime reports its own failure to the workbench's error handler.
            }
        }
        fail(id, UtilityErrorReport::of(error));
        return;
    }
    setStatus(id, text(kCleaningStartedKey));
}

}  // namespace quillmar::workbench
