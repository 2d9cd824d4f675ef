/*
 * Plugs the storage area's widgets into the workbench: disk cards above one category's rows, and
 * detail sections for the kinds that StorageDetailSection handles. Both are built over the same
 * disks, held by reference, so these have to outlive the views and what they make.
 */
#include "Quillmar/Utilities/Storage/Views/StorageWorkbenchViews.h"

#include "Quillmar/Utilities/Storage/Views/StorageDetailSections.h"

namespace quillmar::utilities::views {

StoragePageCards::StoragePageCards(const UtilityWorkbenchDisks& disks, const WorkbenchCardsContext& context)
    : disks_(disks), kit_(context.kit), parent_(context.parent) {}

// The cards are made on the first visit to the system category and owned by the parent widget. The
// guarded pointer turns null if the parent deletes them, and the next visit then makes new ones.
std::vector<QWidget*> StoragePageCards::above(UtilityWorkbenchCategory category) {
    const bool shown = category == UtilityWorkbenchCategory::system;
    if (shown && !diskCards_) diskCards_ = new UtilityDiskStatusCards(disks_.diskModel, kit_, &parent_);
    if (!diskCards_) return {};
    if (!shown) {
        diskCards_->hide();
        return {};
    }
    return {diskCards_.data()};
}

bool StorageWorkbenchViews::offersRow(const workbench::UtilityWorkbenchFeature& feature) const {
    return feature.detail == workbench::WorkbenchDetailKind::benchmark;
}

std::unique_ptr<WorkbenchPageCards> StorageWorkbenchViews::makeCards(const WorkbenchCardsContext& context) const {
    return std::make_unique<StoragePageCards>(disks_, context);
}

std::unique_ptr<WorkbenchDetailSection> StorageWorkbenchViews::makeDetailSection(
    const WorkbenchDetailContext& context) const {
    // Null tells the caller that this area has nothing for the sheet's kind.
    if (!StorageDetailSection::shows(context)) return nullptr;
    return std::make_unique<StorageDetailSection>(disks_, context);
}

}  // namespace quillmar::utilities::views
