#pragma once

#include <QPointer>
#include <map>

#include "Quillmar/Utilities/Conveniences/Views/ConvenienceContractPanel.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaCards.h"

namespace quillmar::utilities::views {

// The conveniences' panels on a page: the file manager's above its category's rows, the
// disk-eject warning after the benchmark's row and the apps' below their rows. A panel asks its
// coordinator for a refresh when it first shows, so it is kept while its category stays
// selected rather than built again with the rows.
class ConveniencePageCards final : public WorkbenchPageCards {
public:
    ConveniencePageCards(const ConvenienceContractPanelServices& services, const WorkbenchCardsContext& context);

    std::vector<QWidget*> above(UtilityWorkbenchCategory category) override;
    std::vector<QWidget*> after(UtilityBackendFeatureID row) override;
    std::vector<QWidget*> below(UtilityWorkbenchCategory category) override;

    // The section's panel, while the selected category shows it.
    ConvenienceContractPanel* panel(ConvenienceContractSection section) const;

private:
    QWidget* panelFor(ConvenienceContractSection section);

    ConvenienceContractPanelServices services_;
    const uikit::KitEnvironment& kit_;
    QWidget& parent_;
    std::map<ConvenienceContractSection, QPointer<ConvenienceContractPanel>> panels_;
};

class ConvenienceWorkbenchViews final : public WorkbenchAreaViews {
public:
    explicit ConvenienceWorkbenchViews(ConvenienceContractPanelServices services) : services_(std::move(services)) {}

    std::unique_ptr<WorkbenchPageCards> makeCards(const WorkbenchCardsContext& context) const override;

private:
    ConvenienceContractPanelServices services_;
};

}  // namespace quillmar::utilities::views
