#pragma once

#include "Quillmar/Utilities/Keyboards/Views/KeyboardCleaningOverlay.h"
#include "Quillmar/Utilities/Keyboards/Views/UtilityWorkbenchKeyboardTools.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaCards.h"

namespace quillmar::utilities::views {

// The keyboard rows' editors (the Mac function keys, the switching keys, the fast input sources),
// the detail sheet's keyboard and window sections, the lockout's overlay over every page where the
// pages have `lockout` and, through `tools` where they have them, the input sources and repeat
// values read again when a page or a sheet shows them. Both outlive the views.
class KeyboardWorkbenchViews final : public WorkbenchAreaViews {
public:
    explicit KeyboardWorkbenchViews(UtilityWorkbenchKeyboardTools* tools, UtilityKeyboardLockout* lockout = nullptr)
        : tools_(tools), lockout_(lockout) {}

    void addRowEditors(const WorkbenchRowEditorContext& context, const workbench::UtilityWorkbenchFeature& feature,
                       uikit::FeatureRowInputs& inputs) const override;
    std::vector<base::Subscription> followRowEditors(workbench::UtilityWorkbenchModel& model,
                                                     const std::function<void()>& redraw,
                                                     const std::function<void()>& relayout) const override;
    // The keyboards while a keyboard's profile is put in force.
    bool deviceChoiceBusy(const workbench::UtilityWorkbenchModel& model,
                          UtilityWorkbenchCategory category) const override;
    void rowsShown(workbench::UtilityWorkbenchModel& model,
                   const std::vector<UtilityBackendFeatureID>& rows) const override;
    void pageShown(workbench::UtilityWorkbenchModel& model, UtilityWorkbenchCategory category) const override;
    void detailOpened(workbench::UtilityWorkbenchModel& model, UtilityBackendFeatureID row) const override;
    void detailBecameActive(workbench::UtilityWorkbenchModel& model, UtilityBackendFeatureID row) const override;
    std::unique_ptr<WorkbenchPageCards> makeCards(const WorkbenchCardsContext& context) const override;
    std::unique_ptr<WorkbenchDetailSection> makeDetailSection(const WorkbenchDetailContext& context) const override;

private:
    UtilityWorkbenchKeyboardTools* tools_;
    UtilityKeyboardLockout* lockout_;
};

}  // namespace quillmar::utilities::views
