/*
 * Gives a page the equaliser's card. The card is built once, and only if the page's categories
 * include audio; each later layout gets the same widget back for audio and an empty list for
 * another category.
 */
#include "Quillmar/Utilities/Equaliser/Views/EqualiserWorkbenchViews.h"

#include <algorithm>

#include "Quillmar/Utilities/Equaliser/Views/EqualizerWidget.h"

namespace quillmar::utilities::views {

EqualiserPageCards::EqualiserPageCards(equaliser::EqualizerController& equaliser,
                                       const WorkbenchCardsContext& context) {
    const auto& categories = context.categories;
    if (std::find(categories.begin(), categories.end(), UtilityWorkbenchCategory::audio) != categories.end())
        panel_ = new EqualizerWidget(equaliser, context.kit, &context.parent);
}

std::vector<QWidget*> EqualiserPageCards::above(UtilityWorkbenchCategory category) {
    if (!panel_) return {};
    if (category != UtilityWorkbenchCategory::audio) {
        // The card is kept for the next audio layout, so here it is hidden, not deleted.
        panel_->hide();
        return {};
    }
    return {panel_};
}

std::unique_ptr<WorkbenchPageCards> EqualiserWorkbenchViews::makeCards(const WorkbenchCardsContext& context) const {
    return std::make_unique<EqualiserPageCards>(equaliser_, context);
}

}  // namespace quillmar::utilities::views
