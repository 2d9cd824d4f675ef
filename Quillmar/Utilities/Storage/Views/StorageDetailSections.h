#pragma once

#include <QPointer>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Utilities/Storage/Views/WorkbenchDisks.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaDetailSections.h"

namespace quillmar::utilities::views {

// The detail sheet's storage sections: the external volumes with eject-all and its results, what
// holds each volume, and the disk benchmark. Thin views over what the area publishes, each with at
// most one action that hands work to the area; errors show in the sheet's own status line.
class StorageDetailSection final : public DetailSectionOfKinds<StorageDetailSection> {
public:
    StorageDetailSection(const UtilityWorkbenchDisks& disks, const WorkbenchDetailContext& context);
    ~StorageDetailSection() override;

    void clearing(QVBoxLayout& column) override;

private:
    friend DetailSectionOfKinds<StorageDetailSection>;

    std::string text(std::string_view key) const;
    // The kinds this section shows, each with the member that lays it out.
    static std::span<const DetailBuilder<StorageDetailSection>> builders();
    void buildSafeEject(QVBoxLayout& column, QWidget& parent);
    void buildVolumeUses(QVBoxLayout& column, QWidget& parent);
    void buildBenchmark(QVBoxLayout& column, QWidget& parent);

    const UtilityWorkbenchDisks& disks_;
    // The benchmark view lives as long as the sheet, across rebuilds.
    QPointer<QWidget> benchmark_;
    std::vector<base::Subscription> subscriptions_;
};

}  // namespace quillmar::utilities::views
