#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/Binding.h"
#include "Quillmar/Utilities/Pointer/UtilityMouseProfile.h"
#include "Quillmar/Utilities/Pointer/UtilityMouseProfileMonitor.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaCards.h"

namespace quillmar::utilities::input {
class PointerWorkbenchArea;
}  // namespace quillmar::utilities::input

namespace quillmar::utilities::views {

// The detail sheet's mouse profile editor: the selected mouse's pointer and scroll speeds,
// edited as drafts and sent to the model only by its save-and-apply button.
class MouseProfileDetailSection final : public WorkbenchDetailSection {
public:
    explicit MouseProfileDetailSection(const WorkbenchDetailContext& context);
    ~MouseProfileDetailSection() override;

    void build(QVBoxLayout& column, QWidget& parent) override;

    // The unsaved speeds by mouse id, and the two speeds of one mouse as the editor's sliders
    // and fields read and write them: the draft, else the model's profile.
    const std::map<std::string, input::UtilityMouseProfile>& mouseProfileDrafts() const { return drafts_; }
    uikit::Binding<double> mousePointerBinding(const input::UtilityMouseDevice& device);
    uikit::Binding<double> mouseScrollBinding(const input::UtilityMouseDevice& device);

private:
    std::string text(std::string_view key) const;
    void synchronizeDrafts();
    void redraw();
    QWidget* editor(const input::UtilityMouseDevice& device, QWidget& parent);
    input::UtilityMouseProfile draft(const input::UtilityMouseDevice& device) const;
    // One of the draft's speeds, read and written for `device`.
    uikit::Binding<double> speedBinding(const input::UtilityMouseDevice& device,
                                        double input::UtilityMouseProfile::*speed);

    WorkbenchDetailContext context_;
    input::PointerWorkbenchArea& pointer_;
    // The drafts, and the saved profiles they were last brought up to.
    std::map<std::string, input::UtilityMouseProfile> drafts_;
    std::map<std::string, input::UtilityMouseProfile> profilesSeen_;
    // A section rebuilt under a dragged slider would drop the drag: it waits for the release.
    bool sliderHeld_ = false;
    bool rebuildWaiting_ = false;
    std::vector<base::Subscription> subscriptions_;
};

// The mouse profile editor in the pointer row's sheet, the speed and smooth-scrolling sliders under
// the rows.
class PointerWorkbenchViews final : public WorkbenchAreaViews {
public:
    std::unique_ptr<WorkbenchDetailSection> makeDetailSection(const WorkbenchDetailContext& context) const override;
    void addRowEditors(const WorkbenchRowEditorContext& context, const workbench::UtilityWorkbenchFeature& feature,
                       uikit::FeatureRowInputs& inputs) const override;
    std::vector<base::Subscription> followRowEditors(workbench::UtilityWorkbenchModel& model,
                                                     const std::function<void()>& redraw,
                                                     const std::function<void()>& relayout) const override;
    // The mice while a mouse's profile is put in force.
    bool deviceChoiceBusy(const workbench::UtilityWorkbenchModel& model,
                          UtilityWorkbenchCategory category) const override;
};

}  // namespace quillmar::utilities::views
