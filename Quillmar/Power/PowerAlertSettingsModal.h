#pragma once

#include <QDialog>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Power/PowerAlertSettingsModel.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QComboBox;
class QLineEdit;

namespace quillmar::uikit {
class ContractActionButton;
class ContractBadge;
class KitLabel;
class LookButton;
class ToggleSwitch;
}  // namespace quillmar::uikit

namespace quillmar::power {

// The webhook alert sheet: the alerts switch, the name this Mac reports under, the webhook
// address with its https check, the heartbeat interval and Save. It edits the page's alert
// settings directly; it closes when the daemon saved them, or by its close button or Escape.
class PowerAlertSettingsModal : public QDialog {
    Q_OBJECT

public:
    PowerAlertSettingsModal(PowerAlertSettingsModel& model, const uikit::KitEnvironment& kit,
                            QWidget* parent = nullptr);
    ~PowerAlertSettingsModal() override;

    uikit::ToggleSwitch* enabledSwitch() const { return switch_; }
    QLineEdit* userIDField() const { return userID_; }
    QLineEdit* webhookField() const { return webhook_; }
    uikit::ContractBadge* webhookBadge() const { return badge_; }
    QComboBox* intervalPicker() const { return interval_; }
    uikit::ContractActionButton* saveButton() const { return save_; }
    uikit::KitLabel* statusLabel() const { return status_; }
    uikit::LookButton* closeButton() const { return close_; }

    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void retext();
    void fitHeight();

    PowerAlertSettingsModel& model_;
    const uikit::KitEnvironment& kit_;
    uikit::ToggleSwitch* switch_;
    QLineEdit* userID_;
    QLineEdit* webhook_;
    uikit::ContractBadge* badge_;
    QComboBox* interval_;
    uikit::ContractActionButton* save_;
    uikit::KitLabel* status_;
    uikit::LookButton* close_;
    uikit::KitLabel* title_ = nullptr;
    uikit::KitLabel* description_ = nullptr;
    uikit::KitLabel* switchLabel_ = nullptr;
    uikit::KitLabel* target_ = nullptr;
    uikit::KitLabel* intervalLabel_ = nullptr;
    base::Subscription modelSubscription_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::power
