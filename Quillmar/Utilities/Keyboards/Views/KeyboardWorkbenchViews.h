#pragma once

#include "Quillmar/Utilities/Views/UtilityWorkbenchPeripherals.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaCards.h"

namespace quillmar::utilities::views {

// The keyboard rows' editors (the Mac function keys, the switching keys, the fast input sources)
// and, through `tools` where the pages have them, the input sources and repeat values read again
// when a page or a sheet shows them. `tools` outlives the views.
class KeyboardWorkbenchViews final : public WorkbenchAreaViews {
public:
    explicit KeyboardWorkbenchViews(UtilityWorkbenchKeyboardTools* tools) : tools_(tools) {}

    void addRowEditors(const WorkbenchRowEditorContext& context, const workbench::UtilityWorkbenchFeature& feature,
                       uikit::FeatureRowInputs& inputs) const override;
    std::vector<base::Subscription> followRowEditors(workbench::UtilityWorkbenchModel& model,
                                                     const std::function<void()>& redraw,
                                                     const std::function<void()>& relayout) const override;
    void rowsShown(workbench::UtilityWorkbenchModel& model,
                   const std::vector<UtilityBackendFeatureID>& rows) const override;
    void pageShown(workbench::UtilityWorkbenchModel& model, UtilityWorkbenchCategory category) const override;
    void detailOpened(workbench::UtilityWorkbenchModel& model, UtilityBackendFeatureID row) const override;
    void detailBecameActive(workbench::UtilityWorkbenchModel& model, UtilityBackendFeatureID row) const override;

private:
    UtilityWorkbenchKeyboardTools* tools_;
};

}  // namespace quillmar::utilities::views
