#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPeripherals.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaCards.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"
#include "platform/core/Clock.h"

class QComboBox;
class QScrollArea;
class QVBoxLayout;

namespace quillmar::uikit {
class FeatureRow;
struct FeatureRowInputs;
class KitLabel;
class LookButton;
}  // namespace quillmar::uikit

namespace quillmar::utilities::views {

class UtilityDeviceAliasSheet;
class UtilityPresetAddSheet;
class UtilityWorkbenchDetail;
class UtilityWorkbenchGuide;

// What the workbench page is handed; everything outlives the page.
struct UtilityWorkbenchPageServices {
    workbench::UtilityWorkbenchModel& model;
    // The keyboards and mice; none while the input devices are not part of the app's workbench.
    UtilityWorkbenchPeripherals* peripherals = nullptr;
    // Whether the session lets the app watch and post input (the platform's own report).
    std::function<bool()> trustedForInput;
    // What the areas' own cards and overlays count time by.
    const platform::Clock& clock;
    // Runs an action feature; none while no action feature is driven.
    std::function<void(const workbench::UtilityWorkbenchFeature&)> perform;
    // The areas' own views, in the order their cards stand on the page (the disk cards, the
    // display group, the equaliser, the conveniences' panels); an area left out shows its
    // catalogue rows only.
    std::vector<const WorkbenchAreaViews*> areaViews = {};
};

// The one page through which every utility of the workbench is used: the category selector,
// the device header of the pointer and keyboard categories and the catalogue rows of the
// selected category, with the detail, guide, profile and rename sheets it presents. It keeps view state only;
// everything it shows comes from the model.
class UtilityWorkbenchPage : public QWidget {
    Q_OBJECT

public:
    UtilityWorkbenchPage(UtilityWorkbenchPageServices services, std::vector<UtilityWorkbenchCategory> categories,
                         const uikit::KitEnvironment& kit, QWidget* parent = nullptr);
    ~UtilityWorkbenchPage() override;

    UtilityWorkbenchCategory category() const { return category_; }
    void selectCategory(UtilityWorkbenchCategory category);

    // Parts, for the page's tests.
    const std::vector<uikit::LookButton*>& categoryButtons() const { return categoryButtons_; }
    // The rows shown, in order, by feature.
    const std::vector<std::pair<UtilityBackendFeatureID, uikit::FeatureRow*>>& rows() const { return rows_; }
    uikit::FeatureRow* row(UtilityBackendFeatureID id) const;
    QComboBox* devicePicker() const { return picker_; }
    uikit::LookButton* addButton() const { return addButton_; }
    uikit::LookButton* renameButton() const { return renameButton_; }
    uikit::LookButton* activityButton() const { return activityButton_; }
    QWidget* deviceArea() const { return deviceArea_; }
    UtilityWorkbenchDetail* detailSheet() const;
    UtilityWorkbenchGuide* guideSheet() const;
    UtilityPresetAddSheet* presetSheet() const;
    UtilityDeviceAliasSheet* aliasSheet() const;
    QWidget* inputAccessNote() const { return accessNote_; }
    // An area's cards on this page, by their type; none while the page was not given the area.
    template <class Cards>
    Cards* areaCards() const {
        for (const auto& cards : cards_)
            if (auto* found = dynamic_cast<Cards*>(cards.get())) return found;
        return nullptr;
    }

    // The sheets, as the rows and the device header open them.
    void openDetail(const workbench::UtilityWorkbenchFeature& feature);
    void openGuide(const workbench::UtilityWorkbenchFeature& feature);
    void openPresetSheet(UtilityWorkbenchCategory category);
    void openAliasSheet();

protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::string text(std::string_view key) const { return kit_.tr(key); }
    void buildSelector(QVBoxLayout* column);
    void buildDeviceArea(QVBoxLayout* column);
    void rebuild();
    void rebuildRows();
    // Where the user is on the rows: how far the list is scrolled and which control of which row
    // has the keyboard focus.
    struct RowsPlace {
        int scroll = 0;
        std::optional<UtilityBackendFeatureID> focusedRow;
        enum class Control { toggle, accessory, more } control = Control::toggle;
    };
    RowsPlace rowsPlace() const;
    void restoreRowsPlace(const RowsPlace& place);
    // Whether the rows shown are those of `features`, in their order.
    bool showsRowsOf(const std::vector<workbench::UtilityWorkbenchFeature>& features) const;
    // Tells every area the rows now laid out, so it reads what their editors offer.
    void tellRowsShown();
    void refreshRows();
    void refreshDeviceArea();
    void scheduleRefresh();
    void refreshCategory();
    void explainInputAccess();
    // Whether an area says the devices of `category` cannot be chosen now.
    bool deviceChoiceBusy(UtilityWorkbenchCategory category) const;
    std::vector<workbench::UtilityWorkbenchFeature> shownFeatures() const;
    // The editors under a row's main line, from the area that owns the row, and the values
    // that redraw them.
    void addRowEditors(const workbench::UtilityWorkbenchFeature& feature, uikit::FeatureRowInputs& inputs);
    void followRowEditors();
    // The areas' cards at one place among the rows.
    void addCards(const std::vector<QWidget*>& cards);

    UtilityWorkbenchPageServices services_;
    const uikit::KitEnvironment& kit_;
    std::vector<UtilityWorkbenchCategory> categories_;
    UtilityWorkbenchCategory category_;
    std::optional<UtilityWorkbenchCategory> rowsCategory_;  // the category the rows were built for

    std::vector<uikit::LookButton*> categoryButtons_;
    QWidget* deviceArea_ = nullptr;
    uikit::KitLabel* deviceLabel_ = nullptr;
    QComboBox* picker_ = nullptr;
    uikit::LookButton* addButton_ = nullptr;
    uikit::LookButton* renameButton_ = nullptr;
    uikit::LookButton* activityButton_ = nullptr;
    uikit::KitLabel* summary_ = nullptr;
    QWidget* summaryMore_ = nullptr;
    QWidget* summaryLine_ = nullptr;
    QVBoxLayout* rowsColumn_ = nullptr;
    QScrollArea* rowsScroll_ = nullptr;
    std::vector<std::pair<UtilityBackendFeatureID, uikit::FeatureRow*>> rows_;
    bool refreshScheduled_ = false;

    QPointer<UtilityWorkbenchDetail> detail_;
    QPointer<UtilityWorkbenchGuide> guide_;
    QPointer<UtilityPresetAddSheet> preset_;
    QPointer<UtilityDeviceAliasSheet> alias_;
    QPointer<QWidget> accessNote_;
    // The areas' cards, in the order of the page's services; they go before the widgets they made.
    std::vector<std::unique_ptr<WorkbenchPageCards>> cards_;

    std::vector<base::Subscription> subscriptions_;
};

}  // namespace quillmar::utilities::views
