#pragma once

#include "Quillmar/Utilities/Views/WorkbenchAreaCards.h"

namespace quillmar::utilities::equaliser {
class EqualizerController;
}  // namespace quillmar::utilities::equaliser

namespace quillmar::utilities::views {

// The equaliser's card above the audio category's rows. It is made with the page and kept
// across layouts, so a sheet of its stays open.
class EqualiserPageCards final : public WorkbenchPageCards {
public:
    EqualiserPageCards(equaliser::EqualizerController& equaliser, const WorkbenchCardsContext& context);

    std::vector<QWidget*> above(UtilityWorkbenchCategory category) override;

    // None on a page without the audio category.
    QWidget* panel() const { return panel_; }

private:
    QWidget* panel_ = nullptr;
};

class EqualiserWorkbenchViews final : public WorkbenchAreaViews {
public:
    explicit EqualiserWorkbenchViews(equaliser::EqualizerController& equaliser) : equaliser_(equaliser) {}

    std::unique_ptr<WorkbenchPageCards> makeCards(const WorkbenchCardsContext& context) const override;

private:
    equaliser::EqualizerController& equaliser_;
};

}  // namespace quillmar::utilities::views
