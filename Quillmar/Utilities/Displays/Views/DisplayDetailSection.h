#pragma once

#include <QPointer>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Utilities/Displays/Views/WorkbenchDisplayDrafts.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaDetailSections.h"

namespace quillmar::utilities::displays {
class DisplaysWorkbenchArea;
}  // namespace quillmar::utilities::displays

namespace quillmar::utilities::views {

// The detail sheet's display sections: the displays' brightness, volume and brightness
// calibration over DDC/CI, the confirm-or-undo of a new arrangement, and live peek, which ends
// with its sheet.
class DisplayDetailSection final : public DetailSectionOfKinds<DisplayDetailSection> {
public:
    explicit DisplayDetailSection(const WorkbenchDetailContext& context);
    ~DisplayDetailSection() override;

    void sheetHidden() override;

    // The drafts the sliders edit until applied.
    const presentation::UtilityDisplayDrafts& displayDrafts() const { return displayDrafts_; }

private:
    friend DetailSectionOfKinds<DisplayDetailSection>;

    std::string text(std::string_view key) const;
    // The kinds this section shows, each with the member that lays it out.
    static std::span<const DetailBuilder<DisplayDetailSection>> builders();
    void buildDisplayRows(QVBoxLayout& column, QWidget& parent);
    QWidget* calibrationSlider(const workbench::UtilityDisplayRow& row, presentation::CalibrationField field,
                               QWidget* parent);
    void buildDisplayLayout(QVBoxLayout& column, QWidget& parent);
    void buildLivePeek(QVBoxLayout& column, QWidget& parent);
    void showLivePeekFrame();

    displays::DisplaysWorkbenchArea& displays_;
    presentation::UtilityDisplayDrafts displayDrafts_;
    QPointer<QWidget> livePeekFrame_;
    bool explainsScreenCapture_ = false;
    std::vector<base::Subscription> subscriptions_;
};

}  // namespace quillmar::utilities::views
