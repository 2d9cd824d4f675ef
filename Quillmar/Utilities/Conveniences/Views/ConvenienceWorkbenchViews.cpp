/*
 * Keeps at most one panel per section and places it above, between or below a page's rows. A new
 * layout has to go through above(), the only place that drops panels of other categories; the
 * three placement methods then reuse or create panels through panelFor().
 */
#include "Quillmar/Utilities/Conveniences/Views/ConvenienceWorkbenchViews.h"

#include <optional>

namespace quillmar::utilities::views {
namespace {

using S = ConvenienceContractSection;

std::optional<S> sectionOf(UtilityWorkbenchCategory category) {
    switch (category) {
        case UtilityWorkbenchCategory::finder:
            return S::finder;
        case UtilityWorkbenchCategory::system:
            return S::system;
        case UtilityWorkbenchCategory::apps:
            return S::apps;
        default:
            // An empty result equals no section, so selecting an unrelated category makes above()
            // drop all panels.
            return std::nullopt;
    }
}

}  // namespace

ConveniencePageCards::ConveniencePageCards(const ConvenienceContractPanelServices& services,
                                           const WorkbenchCardsContext& context)
    : services_(services), kit_(context.kit), parent_(context.parent) {}

std::vector<QWidget*> ConveniencePageCards::above(UtilityWorkbenchCategory category) {
    // A new layout: the panels of other categories go, a kept one is laid out again.
    for (auto it = panels_.begin(); it != panels_.end();) {
        // The second test also drops entries whose widget Qt has already destroyed.
        if (sectionOf(category) == it->first && it->second) {
            ++it;
            continue;
        }
        if (auto* panel = it->second.data()) {
            // Hidden at once, because deleteLater() leaves the widget alive until control returns
            // to the event loop.
            panel->hide();
            panel->deleteLater();
        }
        it = panels_.erase(it);
    }
    if (category == UtilityWorkbenchCategory::finder) return {panelFor(S::finder)};
    return {};
}

std::vector<QWidget*> ConveniencePageCards::after(UtilityBackendFeatureID row) {
    // The disk-eject warning follows the benchmark.
    if (row == UtilityBackendFeatureID::storageBenchmark) return {panelFor(S::system)};
    return {};
}

std::vector<QWidget*> ConveniencePageCards::below(UtilityWorkbenchCategory category) {
    if (category == UtilityWorkbenchCategory::apps) return {panelFor(S::apps)};
    return {};
}

ConvenienceContractPanel* ConveniencePageCards::panel(ConvenienceContractSection section) const {
    // Uses find() so that a mere query adds no empty entry to the map.
    const auto found = panels_.find(section);
    return found == panels_.end() ? nullptr : found->second.data();
}

QWidget* ConveniencePageCards::panelFor(ConvenienceContractSection section) {
    // A reference into the map, so the assignment below stores the new panel. The parent widget
    // owns it; the QPointer turns null if the parent deletes it.
    auto& panel = panels_[section];
    if (!panel) {
        panel = new ConvenienceContractPanel(services_.coordinator, kit_, section, services_.safari, &parent_);
        panel->setObjectName(section == S::finder   ? "convenienceFinder"
                             : section == S::system ? "convenienceSystem"
                                                    : "convenienceApps");
    }
    return panel;
}

std::unique_ptr<WorkbenchPageCards> ConvenienceWorkbenchViews::makeCards(const WorkbenchCardsContext& context) const {
    // Each page gets its own cards and panels, with a copy of the services that still refers to
    // the one shared coordinator.
    return std::make_unique<ConveniencePageCards>(services_, context);
}

}  // namespace quillmar::utilities::views
