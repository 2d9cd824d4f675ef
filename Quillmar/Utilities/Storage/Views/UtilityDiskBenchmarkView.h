#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Storage/UtilityDiskBenchmarkModel.h"
#include "Quillmar/Utilities/Storage/UtilityDiskTemperatureModel.h"

class QAbstractButton;
class QDialog;
class QHBoxLayout;
class QScrollArea;
class QVariantAnimation;

namespace quillmar::uikit {
class KitLabel;
class LookButton;
}  // namespace quillmar::uikit

namespace quillmar::utilities::views {

// The disk benchmark: the external disks to choose from with their temperatures, the chosen
// disk's capacity, health and link, the read and write speeds of the last run against the
// link's practical ceiling, and the run itself (start, progress, cancel). A reference sheet
// explains the figures. The view owns its benchmark model and only draws it and forwards the
// user's choices; the disk model outlives it.
class UtilityDiskBenchmarkView : public QWidget {
public:
    // Opens a web address in the user's browser.
    using OpenAddress = std::function<void(const std::string& address)>;

    struct ReferenceLink {
        std::string key;    // its label in the pack; empty for a fixed label
        std::string label;  // the fixed label
        std::string address;
    };
    static const std::vector<ReferenceLink>& referenceLinks();

    static constexpr int scrollButtonsFrom = 4;  // volumes

    UtilityDiskBenchmarkView(storage::UtilityDiskTemperatureModel& diskMonitor,
                             std::unique_ptr<storage::UtilityDiskBenchmarkModel> benchmark,
                             const uikit::KitEnvironment& environment, OpenAddress openAddress,
                             QWidget* parent = nullptr);
    ~UtilityDiskBenchmarkView() override;

    storage::UtilityDiskBenchmarkModel& benchmark() { return *benchmark_; }

    // What the user sees and presses, for tests.
    const std::vector<QAbstractButton*>& volumeCards() const { return cards_; }
    uikit::LookButton* runButton() const { return run_; }
    uikit::LookButton* refreshButton() const { return refresh_; }
    uikit::LookButton* scrollToFirstButton() const { return first_; }
    uikit::LookButton* scrollToLastButton() const { return last_; }
    uikit::LookButton* referenceButton() const { return referenceButton_; }
    QScrollArea* strip() const { return strip_; }
    QWidget* capacityGrid() const { return grid_; }
    QWidget* progressBar() const { return progress_; }
    QDialog* referenceSheet() const { return sheet_.data(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void rebuildCards();
    void render();
    void scrollTo(int value);
    void showReference();
    void buildReference();
    void renderReference();

    storage::UtilityDiskTemperatureModel& diskMonitor_;
    std::unique_ptr<storage::UtilityDiskBenchmarkModel> benchmark_;
    const uikit::KitEnvironment& environment_;
    OpenAddress openAddress_;

    uikit::KitLabel* title_ = nullptr;
    uikit::LookButton* first_ = nullptr;
    uikit::LookButton* last_ = nullptr;
    uikit::LookButton* refresh_ = nullptr;
    uikit::KitLabel* empty_ = nullptr;
    QScrollArea* strip_ = nullptr;
    QHBoxLayout* cardRow_ = nullptr;
    uikit::KitLabel* stripHint_ = nullptr;
    uikit::KitLabel* caption_ = nullptr;
    std::vector<QAbstractButton*> cards_;
    QWidget* grid_ = nullptr;
    std::vector<uikit::KitLabel*> gridTitles_;
    std::vector<uikit::KitLabel*> gridValues_;
    std::vector<uikit::KitLabel*> speedTitles_;
    std::vector<uikit::KitLabel*> speedValues_;
    uikit::KitLabel* explanationTitle_ = nullptr;
    uikit::LookButton* referenceButton_ = nullptr;
    uikit::KitLabel* linkLine_ = nullptr;
    uikit::KitLabel* summary_ = nullptr;
    uikit::KitLabel* explanation_ = nullptr;
    uikit::KitLabel* status_ = nullptr;
    uikit::LookButton* run_ = nullptr;
    QWidget* progress_ = nullptr;
    std::string shownSelection_;
    QPointer<QDialog> sheet_;
    QWidget* sheetBody_ = nullptr;
    uikit::KitLabel* sheetTitle_ = nullptr;
    uikit::LookButton* sheetClose_ = nullptr;
    std::vector<uikit::KitLabel*> sheetParagraphs_;
    std::vector<uikit::LookButton*> sheetLinks_;
    QVariantAnimation* scrolling_ = nullptr;
    std::vector<base::Subscription> subscriptions_;
};

}  // namespace quillmar::utilities::views
