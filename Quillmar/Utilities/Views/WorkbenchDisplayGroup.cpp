// The display-layout detail brought forward on the workbench page while a new arrangement
// awaits confirmation, whichever category is shown.
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"
#include "Quillmar/Utilities/Displays/Views/DisplaysWorkbenchViews.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchSheets.h"

namespace quillmar::utilities::views {
namespace {

using F = UtilityBackendFeatureID;

}  // namespace

void UtilityWorkbenchPage::followDisplays() {
    auto& model = services_.model;
    // While a new arrangement waits for the user's word its detail is in front, in place of
    // any other; it goes once the arrangement is confirmed or undone.
    if (const auto& pending = model.displays().pendingLayout().value()) pendingLayoutID_ = pending->id;
    subscriptions_.push_back(model.displays().pendingLayout().subscribe([this](const auto& pending) {
        const auto id = pending ? std::optional<shared::Uuid>(pending->id) : std::nullopt;
        if (id == pendingLayoutID_) return;
        pendingLayoutID_ = id;
        if (id) {
            if (const auto feature = displayLayoutFeature(services_.model))
                openDetail(*feature);
            else if (detail_)
                detail_->close();
        } else if (detail_ && detail_->feature().id == F::displayLayout) {
            detail_->close();
        }
    }));
}

}  // namespace quillmar::utilities::views
