// The workbench page's display group: the connected displays' card with the display-layout
// switch, the blackout, test-pattern and adjustment cards over the app's one controller each,
// and the display-layout detail brought forward while a new arrangement awaits confirmation.
#include <QVBoxLayout>

#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"
#include "Quillmar/Utilities/Displays/Views/DisplayConfigurationView.h"
#include "Quillmar/Utilities/Displays/Views/DisplayToolCards.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchSheets.h"

namespace quillmar::utilities::views {
namespace {

using F = UtilityBackendFeatureID;

std::optional<workbench::UtilityWorkbenchFeature> layoutFeature(const workbench::UtilityWorkbenchModel& model) {
    for (const auto& feature : model.features())
        if (feature.id == F::displayLayout) return feature;
    return std::nullopt;
}

}  // namespace

void UtilityWorkbenchPage::placeDisplayGroup() {
    auto* tools = services_.displayTools;
    if (category_ != UtilityWorkbenchCategory::display || !tools) {
        // Off the page, the pattern cards close their tool's window as they go.
        if (displayGroup_) {
            displayGroup_->hide();
            displayGroup_->deleteLater();
        }
        displayGroup_ = nullptr;
        displayConfiguration_ = nullptr;
        return;
    }
    // The cards are kept while the category stays: a redraw of the rows must not close a test
    // pattern the user is looking at.
    if (!displayGroup_) {
        auto* group = new QWidget(rowsColumn_->parentWidget());
        group->setObjectName("displayGroup");
        auto* column = new QVBoxLayout(group);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto& model = services_.model;
        if (const auto feature = layoutFeature(model)) {
            displayConfiguration_ = new DisplayConfigurationView(
                tools->displays, kit_,
                uikit::Binding<bool>{[&model] { return model.isOn(F::displayLayout); },
                                     [&model](bool on) { model.setToggle(on, F::displayLayout); }},
                [this, feature = *feature] { openGuide(feature); }, group);
            column->addWidget(displayConfiguration_);
        }
        column->addWidget(new DisplayBlackoutView(tools->blackout, tools->screens, kit_, group));
        column->addWidget(new DisplayTestIntegrationView(tools->patterns, kit_, group));
        column->addWidget(new DisplayAdjustmentIntegrationView(tools->patterns, kit_, group));
        displayGroup_ = group;
        refreshDisplayConfiguration();
    }
    rowsColumn_->addWidget(displayGroup_);
    displayGroup_->show();
}

void UtilityWorkbenchPage::refreshDisplayConfiguration() {
    if (!displayConfiguration_) return;
    auto& model = services_.model;
    displayConfiguration_->setBusy(model.displays().displayLayoutBusy().value());
    const auto& errors = model.statusErrors().value();
    const auto found = errors.find(F::displayLayout);
    displayConfiguration_->setError(found == errors.end() ? std::nullopt : std::optional<std::string>(found->second));
    displayConfiguration_->switchValueChanged();
}

void UtilityWorkbenchPage::followDisplays() {
    auto& model = services_.model;
    const auto refresh = [this](const auto&) { refreshDisplayConfiguration(); };
    subscriptions_.push_back(model.displays().displayLayoutBusy().subscribe(refresh));
    subscriptions_.push_back(model.statusErrors().subscribe(refresh));
    subscriptions_.push_back(model.toggles().subscribe(refresh));

    // While a new arrangement waits for the user's word its detail is in front, in place of
    // any other; it goes once the arrangement is confirmed or undone.
    if (const auto& pending = model.displays().pendingLayout().value()) pendingLayoutID_ = pending->id;
    subscriptions_.push_back(model.displays().pendingLayout().subscribe([this](const auto& pending) {
        const auto id = pending ? std::optional<shared::Uuid>(pending->id) : std::nullopt;
        if (id == pendingLayoutID_) return;
        pendingLayoutID_ = id;
        if (id) {
            if (const auto feature = layoutFeature(services_.model))
                openDetail(*feature);
            else if (detail_)
                detail_->close();
        } else if (detail_ && detail_->feature().id == F::displayLayout) {
            detail_->close();
        }
    }));
}

}  // namespace quillmar::utilities::views
