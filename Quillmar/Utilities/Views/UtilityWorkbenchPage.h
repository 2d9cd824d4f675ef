#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Conveniences/Views/ConvenienceContractPanel.h"
#include "Quillmar/Utilities/Displays/DisplayBlackoutController.h"
#include "Quillmar/Utilities/Displays/DisplayListModel.h"
#include "Quillmar/Utilities/Displays/DisplayPatternController.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPeripherals.h"
#include "Quillmar/Utilities/Views/WorkbenchDisks.h"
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

namespace quillmar::utilities::equaliser {
class EqualizerController;
}  // namespace quillmar::utilities::equaliser

namespace quillmar::utilities::views {

class DisplayConfigurationView;
class UtilityDeviceAliasSheet;
class UtilityDiskStatusCards;
class UtilityOutputSampleRateCard;
class UtilityKeyboardCleaningOverlay;
class UtilityPresetAddSheet;
class UtilityWorkbenchDetail;
class UtilityWorkbenchGuide;

// Display group: what the display category's cards work over. The app holds one of each
// controller, so every page and the quit reach the same covers and pattern window.
struct UtilityWorkbenchDisplayTools {
    displays::DisplayListModel& displays;
    displays::DisplayToolScreens& screens;
    displays::DisplayBlackoutController& blackout;
    displays::DisplayPatternController& patterns;
};

// What the workbench page is handed; everything outlives the page.
struct UtilityWorkbenchPageServices {
    workbench::UtilityWorkbenchModel& model;
    // The keyboards, mice and lockout; none while the input devices are not part of the app's
    // workbench.
    UtilityWorkbenchPeripherals* peripherals = nullptr;
    // The input sources, language key and window list; none while the input runtime is not.
    UtilityWorkbenchKeyboardTools* keyboardTools = nullptr;
    // Whether the session lets the app watch and post input (the platform's own report).
    std::function<bool()> trustedForInput;
    const platform::Clock& clock;
    // Runs an action feature; none while no action feature is driven.
    std::function<void(const workbench::UtilityWorkbenchFeature&)> perform;
    // The system conveniences' panels of the file manager, system and apps categories; none
    // while the app has no conveniences.
    const ConvenienceContractPanelServices* conveniencePanels = nullptr;
    // The disk cards of the system category and the benchmark; none while storage is not part
    // of the app.
    const UtilityWorkbenchDisks* disks = nullptr;
    // The equaliser the audio category shows above its rows; none leaves the card out.
    equaliser::EqualizerController* equaliser = nullptr;
    // The display category's cards; without them it shows the catalogue's display rows only.
    UtilityWorkbenchDisplayTools* displayTools = nullptr;
};

// The one page through which every utility of the workbench is used: the category selector,
// the device header of the pointer and keyboard categories and the catalogue rows of the
// selected category, with the detail, guide, profile and rename sheets and the lockout
// overlay it presents. It keeps view state only; everything it shows comes from the model.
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
    UtilityKeyboardCleaningOverlay* cleaningOverlay() const;
    QWidget* inputAccessNote() const { return accessNote_; }
    // The conveniences' panel of the section, while the selected category shows it.
    ConvenienceContractPanel* conveniencePanel(ConvenienceContractSection section) const;
    // The system category's disk cards, above its rows; none elsewhere or without storage.
    UtilityDiskStatusCards* diskCards() const;
    // Display group: the display category's cards, while that category is shown.
    QWidget* displayGroup() const { return displayGroup_; }
    DisplayConfigurationView* displayConfiguration() const { return displayConfiguration_; }
    // The audio category's equaliser (above the rows) and output sample-rate card (below).
    QWidget* equaliserPanel() const { return equaliserPanel_; }
    UtilityOutputSampleRateCard* sampleRateCard() const { return sampleRateCard_; }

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
    void refreshFastInputSources();
    void refreshRows();
    void refreshDeviceArea();
    void scheduleRefresh();
    void refreshCategory();
    void followCleaningState();
    void explainInputAccess();
    std::vector<workbench::UtilityWorkbenchFeature> shownFeatures() const;
    // The editors under a row's main line (WorkbenchRowEditors.cpp), and the model values that
    // redraw them.
    void addRowEditors(const workbench::UtilityWorkbenchFeature& feature, uikit::FeatureRowInputs& inputs);
    void followRowEditors();
    // The conveniences' panels: those of other categories go, a kept one is laid out again.
    void dropOtherConveniencePanels();
    void addConveniencePanel(ConvenienceContractSection section);
    // Display group (WorkbenchDisplayGroup.cpp): the cards above the display category's rows,
    // and the detail of a new arrangement that waits for the user's word.
    void placeDisplayGroup();
    void followDisplays();
    void refreshDisplayConfiguration();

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
    QPointer<UtilityKeyboardCleaningOverlay> overlay_;
    QPointer<QWidget> accessNote_;
    std::map<ConvenienceContractSection, QPointer<ConvenienceContractPanel>> conveniencePanels_;
    QPointer<UtilityDiskStatusCards> diskCards_;
    // Display group.
    QPointer<QWidget> displayGroup_;
    DisplayConfigurationView* displayConfiguration_ = nullptr;  // one of the group's cards
    std::optional<shared::Uuid> pendingLayoutID_;
    // The audio panels are made once and kept across rebuilds, so a sheet of theirs stays open.
    QWidget* equaliserPanel_ = nullptr;
    UtilityOutputSampleRateCard* sampleRateCard_ = nullptr;

    std::vector<base::Subscription> subscriptions_;
};

}  // namespace quillmar::utilities::views
