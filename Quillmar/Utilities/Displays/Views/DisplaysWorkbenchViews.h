#pragma once

#include <QPointer>
#include <optional>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Utilities/Displays/DisplayBlackoutController.h"
#include "Quillmar/Utilities/Displays/DisplayListModel.h"
#include "Quillmar/Utilities/Displays/DisplayPatternController.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaCards.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::utilities::views {

class DisplayConfigurationView;

// The display layout's row of the model's catalogue; none while the catalogue has no such row.
std::optional<workbench::UtilityWorkbenchFeature> displayLayoutFeature(const workbench::UtilityWorkbenchModel& model);

// What the display category's cards work over. The app holds one of each controller, so every
// page and the quit reach the same covers and pattern window.
struct UtilityWorkbenchDisplayTools {
    displays::DisplayListModel& displays;
    displays::DisplayToolScreens& screens;
    displays::DisplayBlackoutController& blackout;
    displays::DisplayPatternController& patterns;
};

// The display group above the display category's rows: the connected displays' card with the
// display-layout switch, and the blackout, test-pattern and adjustment cards over the app's one
// controller each. The cards are kept while the category stays (a redraw of the rows must not
// close a test pattern the user is looking at) and go when another is shown, the pattern cards
// closing their tool's window as they go. While a new arrangement waits for the user's word, its
// detail is brought forward on the page.
class DisplayPageCards final : public WorkbenchPageCards {
public:
    DisplayPageCards(UtilityWorkbenchDisplayTools& tools, const WorkbenchCardsContext& context);

    std::vector<QWidget*> above(UtilityWorkbenchCategory category) override;

    // While the display category is shown.
    QWidget* group() const { return group_; }
    DisplayConfigurationView* configuration() const { return configuration_; }

private:
    void refreshConfiguration();
    void followPendingLayout(const WorkbenchCardsContext& context);

    UtilityWorkbenchDisplayTools& tools_;
    workbench::UtilityWorkbenchModel& model_;
    const uikit::KitEnvironment& kit_;
    QWidget& parent_;
    std::function<void(const workbench::UtilityWorkbenchFeature&)> openGuide_;
    QPointer<QWidget> group_;
    DisplayConfigurationView* configuration_ = nullptr;  // one of the group's cards
    // The new arrangement that waits for the user's word, whose detail the page shows.
    std::optional<shared::Uuid> pendingLayoutID_;
    std::vector<base::Subscription> subscriptions_;
};

class DisplaysWorkbenchViews final : public WorkbenchAreaViews {
public:
    explicit DisplaysWorkbenchViews(UtilityWorkbenchDisplayTools& tools) : tools_(tools) {}

    std::unique_ptr<WorkbenchPageCards> makeCards(const WorkbenchCardsContext& context) const override;
    std::unique_ptr<WorkbenchDetailSection> makeDetailSection(const WorkbenchDetailContext& context) const override;
    // The display page reads the displays again each time it comes up.
    void pageShown(workbench::UtilityWorkbenchModel& model, UtilityWorkbenchCategory category) const override;
    // A preview of a display the user no longer sees would only keep capturing.
    void pageHidden(workbench::UtilityWorkbenchModel& model) const override;

private:
    UtilityWorkbenchDisplayTools& tools_;
};

}  // namespace quillmar::utilities::views
