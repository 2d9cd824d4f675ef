// The mouse speeds under the pointer row and the smooth-scrolling distance under its own row.
#include "Quillmar/UIKit/FeatureRowInputs.h"
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"
#include "Quillmar/Utilities/Pointer/Views/MouseProfileDetailSection.h"
#include "Quillmar/Utilities/Views/WorkbenchRowEditorBindings.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::utilities::views {

using F = UtilityBackendFeatureID;

// The checks are independent, so one feature can receive several sets of inputs. The closures hold
// the pointer area by reference, so it must outlive them.
void PointerWorkbenchViews::addRowEditors(const WorkbenchRowEditorContext& context,
                                          const workbench::UtilityWorkbenchFeature& feature,
                                          uikit::FeatureRowInputs& inputs) const {
    auto& pointer = context.model.pointer();
    if (feature.category == UtilityWorkbenchCategory::pointer) {
        // A profile change that arrives while a slider is held waits for its release.
        inputs.onMouseEditingChanged = [&pointer](bool editing) {
            // The editing state is cleared before the waiting profile is applied, so the apply no
            // longer runs under a held slider.
            pointer.setMouseEditing(editing);
            if (!editing) pointer.applyPendingMouseProfile();
        };
    }
    if (feature.id == F::mouseSmooth) {
        // Moving the slider goes through setSmoothDistanceOffset, and applySmoothDistance is
        // called separately when the editing ends.
        inputs.distanceAdjustment = publishedBinding(
            pointer.smoothDistanceOffset(), [&pointer](double value) { pointer.setSmoothDistanceOffset(value); });
        inputs.onDistanceEditingEnded = [&pointer] { pointer.applySmoothDistance(); };
    }
    if (feature.id == F::mousePointer) {
        inputs.pointerSpeed =
            publishedBinding(pointer.pointerSpeed(), [&pointer](double value) { pointer.setPointerSpeed(value); });
        inputs.scrollSpeed =
            publishedBinding(pointer.scrollSpeed(), [&pointer](double value) { pointer.setScrollSpeed(value); });
        // One handler serves both speeds, so letting go of either slider calls
        // applySelectedMouseSpeeds.
        inputs.onSpeedEditingEnded = [&pointer] { pointer.applySelectedMouseSpeeds(); };
    }
}

// Follows the three values that addRowEditors binds, so a change made elsewhere also redraws the
// rows. The caller receives the subscriptions and decides how long they last.
std::vector<base::Subscription> PointerWorkbenchViews::followRowEditors(
    workbench::UtilityWorkbenchModel& model, const std::function<void()>& redraw,
    const std::function<void()>& /*relayout*/) const {
    // `redraw` is captured by value because the subscriptions outlive this call and the reference
    // passed in might not.
    const auto shown = [redraw](const auto&) { redraw(); };
    std::vector<base::Subscription> subscriptions;
    subscriptions.push_back(model.pointer().pointerSpeed().subscribe(shown));
    subscriptions.push_back(model.pointer().scrollSpeed().subscribe(shown));
    subscriptions.push_back(model.pointer().smoothDistanceOffset().subscribe(shown));
    return subscriptions;
}

}  // namespace quillmar::utilities::views
