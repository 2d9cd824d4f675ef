#include "Quillmar/Utilities/Views/WorkbenchModule.h"

#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"

namespace quillmar::utilities::views {

WorkbenchModule::WorkbenchModule(ServicesSource services) : source_(std::move(services)) {}

WorkbenchModule::~WorkbenchModule() = default;

QWidget* WorkbenchModule::makePage(const uikit::PageContext& context) {
    if (!services_) services_ = &source_();
    const auto& services = *services_;
    return new UtilityWorkbenchPage(
        {
            .model = services.model,
            .peripherals = services.peripherals,
            .trustedForInput = services.trustedForInput,
            .clock = services.clock,
            .perform = [&model = services.model](
                           const workbench::UtilityWorkbenchFeature& feature) { model.perform(feature); },
            .areaViews = services.areaViews,
        },
        presentation::categories(context.workbenchCategories), context.kit);
}

}  // namespace quillmar::utilities::views
