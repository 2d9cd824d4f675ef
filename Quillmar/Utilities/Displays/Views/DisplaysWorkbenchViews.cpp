/*
 * Builds the display category's cards and detail section for the workbench and keeps them in step
 * with the model. Subscriptions feed the configuration card its busy state, error and switch, and
 * bring the layout detail forward while an arrangement is pending. The card group is made when the
 * display category is first asked for, handed back on later calls and dropped once another
 * category is asked for.
 */
#include "Quillmar/Utilities/Displays/Views/DisplaysWorkbenchViews.h"

#include <QVBoxLayout>
#include <optional>

#include "Quillmar/UIKit/Binding.h"
#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"
#include "Quillmar/Utilities/Displays/Views/DisplayConfigurationView.h"
#include "Quillmar/Utilities/Displays/Views/DisplayDetailSection.h"
#include "Quillmar/Utilities/Displays/Views/DisplayToolCards.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::utilities::views {
namespace {

using F = UtilityBackendFeatureID;

}  // namespace

// The row is returned as a copy, so the caller can keep it whatever happens to the model's list.
std::optional<workbench::UtilityWorkbenchFeature> displayLayoutFeature(const workbench::UtilityWorkbenchModel& model) {
    for (const auto& feature : model.features())
        if (feature.id == F::displayLayout) return feature;
    return std::nullopt;
}

DisplayPageCards::DisplayPageCards(UtilityWorkbenchDisplayTools& tools, const WorkbenchCardsContext& context)
    : tools_(tools), model_(context.model), kit_(context.kit), parent_(context.parent), openGuide_(context.openGuide) {
    // The value types differ, but one generic lambda serves all three subscriptions because it
    // ignores the value and reads the model again.
    const auto refresh = [this](const auto&) { refreshConfiguration(); };
    subscriptions_.push_back(model_.displays().displayLayoutBusy().subscribe(refresh));
    subscriptions_.push_back(model_.statusErrors().subscribe(refresh));
    subscriptions_.push_back(model_.toggles().subscribe(refresh));
    followPendingLayout(context);
}

void DisplayPageCards::followPendingLayout(const WorkbenchCardsContext& context) {
    // While a new arrangement waits for the user's word its detail is in front, in place of
    // any other and whichever category is shown; it goes once the arrangement is confirmed or
    // undone.
    auto& displays = model_.displays();
    // An arrangement already waiting at construction counts as handled: a notice that repeats its
    // id opens nothing.
    if (const auto& pending = displays.pendingLayout().value()) pendingLayoutID_ = pending->id;
    subscriptions_.push_back(displays.pendingLayout().subscribe(
        [this, openDetail = context.openDetail, closeDetail = context.closeDetail](const auto& pending) {
            const auto id = pending ? std::optional<shared::Uuid>(pending->id) : std::nullopt;
            // Only a change of id counts. From none to A opens the detail, A again does nothing, A
            // to B opens it anew, and B to none closes it.
            if (id == pendingLayoutID_) return;
            // Stored before the callbacks run, so a notice they might set off with the same id
            // stops at the check above.
            pendingLayoutID_ = id;
            // A pending arrangement without a layout row in the catalogue has no detail to open,
            // so the last branch calls closeDetail with no id.
            if (!id)
                closeDetail(F::displayLayout);
            else if (const auto feature = displayLayoutFeature(model_))
                openDetail(*feature);
            else
                closeDetail(std::nullopt);
        }));
}

std::vector<QWidget*> DisplayPageCards::above(UtilityWorkbenchCategory category) {
    if (category != UtilityWorkbenchCategory::display) {
        if (group_) {
            // deleteLater leaves the widget alive until control returns to the event loop, so
            // hiding it takes it off the page at once.
            group_->hide();
            group_->deleteLater();
        }
        group_ = nullptr;
        // A plain pointer does not turn null with its widget as group_ does, and
        // refreshConfiguration relies on null to mean there is no card.
        configuration_ = nullptr;
        return {};
    }
    if (!group_) {
        auto* group = new QWidget(&parent_);
        group->setObjectName("displayGroup");
        auto* column = new QVBoxLayout(group);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto& model = model_;
        // Without a layout row the group still gets the three tool cards, and configuration_ stays
        // null.
        if (const auto feature = displayLayoutFeature(model)) {
            configuration_ = new DisplayConfigurationView(
                tools_.displays, kit_,
                uikit::Binding<bool>{[&model] { return model.isOn(F::displayLayout); },
                                     [&model](bool on) { model.setToggle(on, F::displayLayout); }},
                [this, feature = *feature] { openGuide_(feature); }, group);
            column->addWidget(configuration_);
        }
        column->addWidget(new DisplayBlackoutView(tools_.blackout, tools_.screens, kit_, group));
        column->addWidget(new DisplayTestIntegrationView(tools_.patterns, kit_, group));
        column->addWidget(new DisplayAdjustmentIntegrationView(tools_.patterns, kit_, group));
        group_ = group;
        // Notices that came while there was no card were dropped, so the new one is given the
        // current state here.
        refreshConfiguration();
    }
    return {group_.data()};
}

// Hands over all three states whichever one changed. When the error map has no entry for the
// layout, an empty optional is passed, so an earlier message is not left standing.
void DisplayPageCards::refreshConfiguration() {
    if (!configuration_) return;
    configuration_->setBusy(model_.displays().displayLayoutBusy().value());
    const auto& errors = model_.statusErrors().value();
    const auto found = errors.find(F::displayLayout);
    configuration_->setError(found == errors.end() ? std::nullopt : std::optional<std::string>(found->second));
    configuration_->switchValueChanged();
}

std::unique_ptr<WorkbenchPageCards> DisplaysWorkbenchViews::makeCards(const WorkbenchCardsContext& context) const {
    return std::make_unique<DisplayPageCards>(tools_, context);
}

// Callers must expect null, which means that this area has no section for the context.
std::unique_ptr<WorkbenchDetailSection> DisplaysWorkbenchViews::makeDetailSection(
    const WorkbenchDetailContext& context) const {
    if (!DisplayDetailSection::shows(context)) return nullptr;
    return std::make_unique<DisplayDetailSection>(context);
}

void DisplaysWorkbenchViews::pageShown(workbench::UtilityWorkbenchModel& model,
                                       UtilityWorkbenchCategory category) const {
    if (category == UtilityWorkbenchCategory::display) model.displays().refreshDisplays();
}

// No category is passed in, so the preview is stopped whichever one was shown.
void DisplaysWorkbenchViews::pageHidden(workbench::UtilityWorkbenchModel& model) const {
    model.displays().stopLivePeek();
}

}  // namespace quillmar::utilities::views
