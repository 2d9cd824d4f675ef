#pragma once

#include <QPointer>

#include "Quillmar/Utilities/Storage/Views/UtilityDiskStatusCards.h"
#include "Quillmar/Utilities/Storage/Views/WorkbenchDisks.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaCards.h"

namespace quillmar::utilities::views {

// The disk cards above the system category's rows, made the first time and kept while hidden.
class StoragePageCards final : public WorkbenchPageCards {
public:
    StoragePageCards(const UtilityWorkbenchDisks& disks, const WorkbenchCardsContext& context);

    std::vector<QWidget*> above(UtilityWorkbenchCategory category) override;

    // None before the system category was first shown.
    UtilityDiskStatusCards* diskCards() const { return diskCards_; }

private:
    const UtilityWorkbenchDisks& disks_;
    const uikit::KitEnvironment& kit_;
    QWidget& parent_;
    QPointer<UtilityDiskStatusCards> diskCards_;
};

class StorageWorkbenchViews final : public WorkbenchAreaViews {
public:
    explicit StorageWorkbenchViews(const UtilityWorkbenchDisks& disks) : disks_(disks) {}

    // The benchmark: its sheet holds the benchmark view over the disks.
    bool offersRow(const workbench::UtilityWorkbenchFeature& feature) const override;
    std::unique_ptr<WorkbenchPageCards> makeCards(const WorkbenchCardsContext& context) const override;
    std::unique_ptr<WorkbenchDetailSection> makeDetailSection(const WorkbenchDetailContext& context) const override;

private:
    const UtilityWorkbenchDisks& disks_;
};

}  // namespace quillmar::utilities::views
