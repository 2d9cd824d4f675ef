/*
 * Holds the page model by value next to plain pointers to the widgets that are rewritten from it.
 * Input travels from widget callbacks into the model, whose revision then triggers refresh(); the
 * update part has a second revision that triggers only refreshUpdateCard(). The order of the data
 * members matters, because it decides what is destroyed first.
 */
#pragma once

#include <QWidget>
#include <utility>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Settings/SettingsPageModel.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {
// Forward declarations are enough here, since the class holds and returns these types only as
// pointers.
class KitLabel;
class ToggleSwitch;
}  // namespace quillmar::uikit

namespace quillmar::settings {

class SettingsActionCard;
class SettingsCardHeader;
class SettingsChoiceButtons;
class SettingsPrimaryButton;
class SettingsResponsiveColumns;

// The "settings" page: language, appearance, launch at login, privacy and support on the
// left; the app update, the version and the removal on the right (one column when the window
// is narrow). It draws the page model and hands it the user's input.
class SettingsPage : public QWidget {
    Q_OBJECT

public:
    // The model's environment is moved into the page, while the kit environment is kept by
    // reference and must outlive the page.
    struct Environment {
        SettingsPageModel::Environment model;
        const uikit::KitEnvironment& kit;
    };

    explicit SettingsPage(Environment environment, QWidget* parent = nullptr);
    ~SettingsPage() override;

    SettingsPageModel& model() { return model_; }

    // Parts, for the page's tests.
    uikit::KitLabel* titleLabel() const { return title_; }
    SettingsResponsiveColumns* columns() const { return columns_; }
    SettingsChoiceButtons* languages() const { return languages_; }
    SettingsChoiceButtons* themes() const { return themes_; }
    uikit::ToggleSwitch* launchAtLoginSwitch() const { return launchAtLogin_; }
    uikit::KitLabel* launchAtLoginMessage() const { return launchAtLoginMessage_; }
    uikit::ToggleSwitch* activityTelemetrySwitch() const { return activityTelemetry_; }
    uikit::KitLabel* supportStatus() const { return supportStatus_; }
    SettingsPrimaryButton* supportButton() const { return supportButton_; }
    SettingsActionCard* updateCard() const { return updateCard_; }
    uikit::KitLabel* appVersion() const { return appVersion_; }
    SettingsActionCard* removalCard() const { return removalCard_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The constructor calls each builder once. A second call would overwrite the stored pointers
    // and leave the earlier widgets without updates.
    QWidget* languageCard();
    QWidget* appearanceCard();
    QWidget* startupCard();
    QWidget* privacyCard();
    QWidget* supportCard();
    QWidget* appVersionCard();
    SettingsCardHeader* header(SettingsPageModel::Card card);
    void refresh();
    void refreshUpdateCard();

    // Declared before the subscriptions, so it is destroyed after them and is still there when
    // they end.
    SettingsPageModel model_;
    const uikit::KitEnvironment& kit_;
    // The headers refresh() has to fill, paired with the card whose texts they show. The pointers
    // do not own the widgets.
    std::vector<std::pair<SettingsPageModel::Card, SettingsCardHeader*>> headers_;
    // Null until the constructor has built the cards. Nothing here deletes these widgets: they
    // belong to Qt's parent-child tree, which ~QWidget takes down after the members of this class,
    // model included, are gone.
    uikit::KitLabel* title_ = nullptr;
    SettingsResponsiveColumns* columns_ = nullptr;
    SettingsChoiceButtons* languages_ = nullptr;
    SettingsChoiceButtons* themes_ = nullptr;
    uikit::ToggleSwitch* launchAtLogin_ = nullptr;
    uikit::KitLabel* launchAtLoginLabel_ = nullptr;
    uikit::KitLabel* launchAtLoginCaption_ = nullptr;
    uikit::KitLabel* launchAtLoginMessage_ = nullptr;
    uikit::KitLabel* privacyDetail_ = nullptr;
    uikit::ToggleSwitch* activityTelemetry_ = nullptr;
    uikit::KitLabel* supportStatus_ = nullptr;
    SettingsPrimaryButton* supportButton_ = nullptr;
    SettingsActionCard* updateCard_ = nullptr;
    uikit::KitLabel* appVersion_ = nullptr;
    SettingsActionCard* removalCard_ = nullptr;
    // Last on purpose or not, the place counts: members are destroyed in reverse order, so the
    // callbacks that capture `this` go before the widgets' pointers and the model.
    base::Subscription revision_;
    base::Subscription updateRevision_;
};

}  // namespace quillmar::settings
