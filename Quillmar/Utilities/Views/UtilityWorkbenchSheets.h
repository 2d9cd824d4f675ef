#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchActionButton.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPeripherals.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaCards.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"
#include "platform/core/Clock.h"

class QComboBox;
class QLineEdit;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace quillmar::uikit {
class ContractStatusLine;
class KitLabel;
}  // namespace quillmar::uikit

namespace quillmar::utilities::views {

// What the workbench's sheets share: a modal dialog of a fixed size on the card colour with
// a thin rounded outline, gone once closed.
class WorkbenchSheet : public QDialog {
    Q_OBJECT

public:
    WorkbenchSheet(const uikit::KitEnvironment& kit, QWidget* parent);

protected:
    std::string text(std::string_view key) const { return kit_.tr(key); }
    // The header every sheet starts with: a title (and an optional subtitle) and a close
    // button, which closes the sheet and does nothing else.
    QWidget* header(const std::string& title, const std::optional<std::string>& subtitle = std::nullopt);
    void paintEvent(QPaintEvent* event) override;
    // Takes every child away, for a sheet that builds itself again.
    void clearContent();
    // Runs `rebuild` after each change of the interface language.
    void followLanguage(std::function<void()> rebuild);

    const uikit::KitEnvironment& kit_;

private:
    base::Subscription languageSubscription_;
};

// Explains one feature in plain words; warns when the feature cannot be used here.
class UtilityWorkbenchGuide : public WorkbenchSheet {
    Q_OBJECT

public:
    UtilityWorkbenchGuide(workbench::UtilityWorkbenchFeature feature, const uikit::KitEnvironment& kit,
                          QWidget* parent = nullptr);

    const workbench::UtilityWorkbenchFeature& feature() const { return feature_; }
    uikit::KitLabel* explanation() const { return explanation_; }
    uikit::ContractStatusLine* warning() const { return warning_; }
    QAbstractButton* closeButton() const { return close_; }
    QAbstractButton* footerButton() const { return footer_; }

private:
    void build();

    workbench::UtilityWorkbenchFeature feature_;
    uikit::KitLabel* explanation_ = nullptr;
    uikit::ContractStatusLine* warning_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QAbstractButton* footer_ = nullptr;
};

// One feature's title, explanation, status line and its own section.
class UtilityWorkbenchDetail : public WorkbenchSheet {
    Q_OBJECT

public:
    struct Hooks {
        workbench::UtilityWorkbenchModel& model;
        std::function<void()> explainInputAccess;
        std::function<void(const workbench::UtilityWorkbenchFeature&)> perform;
        // The areas' views: the first that has a section for the feature's detail kind adds it.
        std::vector<const WorkbenchAreaViews*> areaViews = {};
    };

    UtilityWorkbenchDetail(workbench::UtilityWorkbenchFeature feature, Hooks hooks, const uikit::KitEnvironment& kit,
                           QWidget* parent = nullptr);
    ~UtilityWorkbenchDetail() override;

    const workbench::UtilityWorkbenchFeature& feature() const { return feature_; }
    uikit::KitLabel* explanation() const { return explanation_; }
    uikit::ContractStatusLine* statusLine() const { return statusLine_; }
    QWidget* section() const { return section_; }

    // Refreshes the sections that follow the keyboard when the app comes back to the front.
    void applicationBecameActive();

    // The area's section of the sheet, by its type; none when an area gave another or none.
    template <class Section>
    Section* areaSection() const {
        return dynamic_cast<Section*>(areaSection_.get());
    }

protected:
    // An area's section may hold what the sheet showed, as live peek does.
    void hideEvent(QHideEvent* event) override;

private:
    void buildFrame();
    void refreshStatus();
    void refreshSection();
    void buildSection();
    void buildGeneralSection(QVBoxLayout* column);

    workbench::UtilityWorkbenchFeature feature_;
    Hooks hooks_;
    uikit::KitLabel* explanation_ = nullptr;
    uikit::ContractStatusLine* statusLine_ = nullptr;
    QWidget* section_ = nullptr;
    QVBoxLayout* sectionColumn_ = nullptr;
    // The section of the feature's area, when an area has one for it.
    std::unique_ptr<WorkbenchDetailSection> areaSection_;
    std::vector<base::Subscription> subscriptions_;
};

// Edits the user-given name of one keyboard or mouse.
class UtilityDeviceAliasSheet : public WorkbenchSheet {
    Q_OBJECT

public:
    UtilityDeviceAliasSheet(UtilityDeviceAliasTarget target, UtilityWorkbenchPeripherals& peripherals,
                            const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QAbstractButton* saveButton() const { return save_; }
    QAbstractButton* clearButton() const { return clear_; }
    uikit::KitLabel* errorLabel() const { return error_; }

    void save();
    void clear();

private:
    void build();
    void showError(std::string_view key);

    UtilityDeviceAliasTarget target_;
    std::optional<std::string> errorKey_;
    UtilityWorkbenchPeripherals& peripherals_;
    QLineEdit* field_ = nullptr;
    uikit::KitLabel* error_ = nullptr;
    QAbstractButton* save_ = nullptr;
    QAbstractButton* clear_ = nullptr;
};

// Brings a mouse or a keyboard under per-device profiles.
class UtilityPresetAddSheet : public WorkbenchSheet {
    Q_OBJECT

public:
    // `choiceBusy` says whether a category's devices cannot be chosen now; the sheet asks again
    // whenever the model's operations change.
    UtilityPresetAddSheet(UtilityWorkbenchCategory category, UtilityWorkbenchPeripherals* peripherals,
                          workbench::UtilityWorkbenchModel& model,
                          std::function<bool(UtilityWorkbenchCategory)> choiceBusy, const uikit::KitEnvironment& kit,
                          QWidget* parent = nullptr);
    ~UtilityPresetAddSheet() override;

    UtilityWorkbenchCategory category() const { return category_; }
    // The device buttons, in list order.
    const std::vector<QAbstractButton*>& deviceButtons() const { return buttons_; }
    uikit::KitLabel* emptyText() const { return empty_; }
    uikit::KitLabel* activityStatus() const { return activity_; }

private:
    void rebuild();

    UtilityWorkbenchCategory category_;
    UtilityWorkbenchPeripherals* peripherals_;
    workbench::UtilityWorkbenchModel& model_;
    std::function<bool(UtilityWorkbenchCategory)> choiceBusy_;
    QVBoxLayout* list_ = nullptr;
    std::vector<QAbstractButton*> buttons_;
    uikit::KitLabel* empty_ = nullptr;
    uikit::KitLabel* activity_ = nullptr;
    std::vector<base::Subscription> subscriptions_;
};

// Says why input-watching features are locked: the session does not let applications watch
// or post input, and no setting of this app can change that.
class UtilityInputAccessNote : public WorkbenchSheet {
    Q_OBJECT

public:
    static constexpr int kWidth = 460;

    UtilityInputAccessNote(const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    uikit::KitLabel* explanation() const { return explanation_; }
    QAbstractButton* closeButton() const { return close_; }

private:
    void build();

    uikit::KitLabel* explanation_ = nullptr;
    QAbstractButton* close_ = nullptr;
};

}  // namespace quillmar::utilities::views
