#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchFeature.h"

class QWidget;

namespace quillmar::uikit {
struct KitEnvironment;
}  // namespace quillmar::uikit

namespace quillmar::workbench {
class UtilityWorkbenchModel;
}  // namespace quillmar::workbench

namespace quillmar::utilities::views {

// What a workbench page lends the cards an area shows on it; everything outlives the cards.
struct WorkbenchCardsContext {
    workbench::UtilityWorkbenchModel& model;
    const uikit::KitEnvironment& kit;
    // The categories the page shows, so an area makes no cards a page never shows.
    const std::vector<UtilityWorkbenchCategory>& categories;
    // What the cards are made under: the content of the page's rows.
    QWidget& parent;
    // The page's guide sheet for a feature.
    std::function<void(const workbench::UtilityWorkbenchFeature&)> openGuide;
};

// One area's own cards on one workbench page: the equaliser above the audio rows, the disk cards,
// the display group, the conveniences' panels. Each time the page lays out a category it asks
// every area, in the order it was given them, for the cards above the rows (asked first, so an
// area can let go of what another category showed), those after each row and those below the
// rows. The cards are the area's to make, keep or drop; it hides those it does not return.
class WorkbenchPageCards {
public:
    virtual ~WorkbenchPageCards() = default;

    virtual std::vector<QWidget*> above(UtilityWorkbenchCategory category) = 0;
    virtual std::vector<QWidget*> after(UtilityBackendFeatureID row) {
        (void)row;
        return {};
    }
    virtual std::vector<QWidget*> below(UtilityWorkbenchCategory category) {
        (void)category;
        return {};
    }
};

// An area's views as the workbench's pages use them: made once by the app over the area's parts,
// asked by each page for cards of its own.
class WorkbenchAreaViews {
public:
    virtual ~WorkbenchAreaViews() = default;

    virtual std::unique_ptr<WorkbenchPageCards> makeCards(const WorkbenchCardsContext& context) const = 0;
};

}  // namespace quillmar::utilities::views
