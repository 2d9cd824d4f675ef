#include "Quillmar/Utilities/Views/WorkbenchModule.h"

#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"

namespace quillmar::utilities::views {

WorkbenchModule::WorkbenchModule(WorkbenchServices services) : services_(std::move(services)) {}

WorkbenchModule::~WorkbenchModule() = default;

QWidget* WorkbenchModule::makePage(const uikit::PageContext& context) {
    return new UtilityWorkbenchPage(
        {
            .model = services_.model,
            .peripherals = &peripherals_,
            .keyboardTools = services_.keyboardTools,
            .trustedForInput = services_.trustedForInput,
            .clock = services_.clock,
            .perform = [&model = services_.model](
                           const workbench::UtilityWorkbenchFeature& feature) { model.perform(feature); },
            .conveniencePanels = services_.conveniencePanels,
            .disks = services_.disks,
            .equaliser = services_.equaliser,
            .displayTools = services_.displayTools,
        },
        presentation::categories(context.workbenchCategories), context.kit);
}

}  // namespace quillmar::utilities::views
