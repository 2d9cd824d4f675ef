/*
 * Shows the alert settings in a fixed-width dialog that keeps no settings of its own. Edits go
 * straight to the model, and refresh() copies the model's state back into the widgets whenever the
 * model announces a change. retext() rewrites the translated texts and then calls refresh(), which
 * handles the status line and the height. The dialog accepts itself once the model no longer
 * presents the sheet, and done() ends the subscriptions before telling the model of a dismissal.
 */
#include "Quillmar/Power/PowerAlertSettingsModal.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "Quillmar/Power/PowerSheetHeader.h"
#include "Quillmar/UIKit/ContractActionButton.h"
#include "Quillmar/UIKit/ContractBadge.h"
#include "Quillmar/UIKit/ContractNote.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitComboBox.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ToggleSwitch.h"

namespace quillmar::power {
namespace {

using uikit::DS;
using uikit::KitLabel;

// Setting a line edit's text moves its cursor to the end, so equal text is left alone. When a
// typed character comes back unchanged through the model and refresh(), the cursor stays where the
// user is typing. The blocker keeps a real replacement from being signalled as a change.
void setTextKeepingCursor(QLineEdit& field, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (field.text() == value) return;
    const QSignalBlocker blocker(&field);
    field.setText(value);
}

}  // namespace

PowerAlertSettingsModal::PowerAlertSettingsModal(PowerAlertSettingsModel& model, const uikit::KitEnvironment& kit,
                                                 QWidget* parent)
    : QDialog(parent), model_(model), kit_(kit) {
    setFixedWidth(560);
    auto* title = title_ =
        new KitLabel({20, uikit::FontToken::Weight::bold}, DS::textPri(), uikit::TextFit::wrapping());
    auto* description = description_ = new KitLabel(DS::body(), DS::textSec(), uikit::TextFit::wrapping());
    const auto header = PowerSheetHeader::make(*this, title, description);
    close_ = header.close;

    // Widgets are created without a parent here and below; they get the dialog as parent when
    // their layouts join the column that is installed on it.
    switch_ = new uikit::ToggleSwitch;
    auto* switchLabel = switchLabel_ = new KitLabel(DS::body(), DS::textPri(), uikit::TextFit::wrapping());
    auto* switchRow = new QHBoxLayout;
    switchRow->addWidget(switchLabel, 1);
    switchRow->addWidget(switch_);
    // The request goes to the model; refresh() then sets the switch from what the model holds.
    connect(switch_, &uikit::ToggleSwitch::toggleRequested, this, [this](bool on) { model_.setEnabled(on); });

    auto* target = target_ = new KitLabel(DS::body(), DS::textPri(), uikit::TextFit::wrapping());
    userID_ = new QLineEdit;
    webhook_ = new QLineEdit;
    // The address may carry a token: no input method keeps a history of it.
    webhook_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // The key and colour given here are only a start: refresh() replaces both from the model.
    badge_ = new uikit::ContractBadge("power.alert_settings.https_needed", DS::red(), kit_);
    // textEdited is sent for the user's edits but not for setText(), so values written by
    // refresh() do not return to the model as input.
    connect(userID_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setWebhookUserID(text.toStdString()); });
    connect(webhook_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setWebhookURL(text.toStdString()); });
    auto* fields = new QVBoxLayout;
    fields->setSpacing(10);
    fields->addWidget(target);
    fields->addWidget(userID_);
    fields->addWidget(webhook_);
    fields->addWidget(badge_, 0, Qt::AlignLeft);

    auto* intervalLabel = intervalLabel_ = new KitLabel(DS::body(), DS::textPri(), uikit::TextFit::oneLine(0.8));
    intervalLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    interval_ = new QComboBox;
    uikit::adoptKitBehaviour(*interval_);
    // Items start without text, which retext() fills in. They follow the order of intervalChoices,
    // so an index into that array is also a combo box index, and the seconds travel as item data.
    for (const auto& choice : PowerAlertSettingsModel::intervalChoices)
        interval_->addItem(QString(), QVariant::fromValue<qlonglong>(choice.seconds));
    interval_->setFixedWidth(160);
    // activated is sent only when the user picks an item, so selecting one from code does not
    // write to the model.
    connect(interval_, &QComboBox::activated, this,
            [this](int index) { model_.setHeartbeatInterval(interval_->itemData(index).toLongLong()); });
    save_ = new uikit::ContractActionButton(
        "power.alert_settings.save", "bell.badge.fill", DS::blue(), false, [this] { model_.savePowerAlertSettings(); },
        kit_);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    auto* picker = new QHBoxLayout;
    picker->setSpacing(8);
    picker->addWidget(intervalLabel, 0, Qt::AlignVCenter);
    picker->addWidget(interval_, 0, Qt::AlignVCenter);
    picker->addStretch(1);
    // A layout cannot have a fixed width, so a plain widget carries the picker. Of its 320 pixels
    // the combo box takes 160 and the spacing 8, which leaves at most 152 for the label.
    auto* pickerBox = new QWidget;
    pickerBox->setLayout(picker);
    pickerBox->setFixedWidth(240 + 80);
    // Without this, the style's default margins would apply, since the layout sits directly on a
    // widget.
    picker->setContentsMargins(0, 0, 0, 0);
    actions->addWidget(pickerBox);
    actions->addStretch(1);
    actions->addWidget(save_);

    status_ = new KitLabel(DS::caption(), DS::textSec(), uikit::TextFit::wrapping());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addLayout(header.layout);
    column->addLayout(switchRow);
    column->addLayout(fields);
    column->addLayout(actions);
    column->addWidget(status_);
    column->addWidget(new uikit::ContractNote("power.alert_settings.note", kit_));

    modelSubscription_ = model_.subscribe([this] { refresh(); });
    languageSubscription_ = uikit::followLanguage(kit_, [this] { retext(); });
    // Fills the widgets from the model before the dialog is first shown.
    refresh();
}

void PowerAlertSettingsModal::retext() {
    setWindowTitle(QString::fromStdString(kit_.tr("power.alert_settings.title")));
    title_->setPlainText(kit_.tr("power.alert_settings.title"));
    description_->setPlainText(kit_.tr("power.alert_settings.desc"));
    close_->setLook(
        {.title = kit_.tr("power.alert_settings.close"), .titleFont = DS::body(), .content = DS::textSec()});
    switchLabel_->setPlainText(kit_.tr("power.alert_settings.toggle"));
    switch_->setAccessibleName(QString::fromStdString(kit_.tr("power.alert_settings.toggle")));
    target_->setPlainText(kit_.tr("power.alert_settings.target"));
    userID_->setPlaceholderText(QString::fromStdString(kit_.tr("power.alert_settings.id_placeholder")));
    // Copies the placeholder, so the placeholder has to be translated first.
    userID_->setAccessibleName(userID_->placeholderText());
    webhook_->setPlaceholderText(QString::fromStdString(kit_.tr("power.alert_settings.url_placeholder")));
    webhook_->setAccessibleName(webhook_->placeholderText());
    intervalLabel_->setPlainText(kit_.tr("power.alert_settings.interval"));
    interval_->setAccessibleName(QString::fromStdString(kit_.tr("power.alert_settings.interval")));
    // Changing an item's text in place keeps its seconds and the current selection, which clearing
    // and refilling the list would lose.
    for (std::size_t index = 0; index < PowerAlertSettingsModel::intervalChoices.size(); ++index) {
        interval_->setItemText(
            static_cast<int>(index),
            QString::fromStdString(kit_.tr(PowerAlertSettingsModel::intervalChoices[index].labelKey)));
    }
    // The status text is translated in refresh(), and the new texts may need another height.
    refresh();
}

PowerAlertSettingsModal::~PowerAlertSettingsModal() = default;

// Copies the whole state each time, so it can run after any change and in any number. The height
// is fitted after the texts and the status line's visibility are set, because both affect it.
void PowerAlertSettingsModal::refresh() {
    switch_->setChecked(model_.isEnabled());
    setTextKeepingCursor(*userID_, model_.webhookUserID());
    setTextKeepingCursor(*webhook_, model_.webhookURL());
    const bool usable = model_.hasUsableWebhookURL();
    badge_->setTitle(std::string(model_.webhookBadgeKey()));
    badge_->setColor(usable ? DS::green() : DS::red());
    const auto choice = model_.heartbeatIntervalChoice();
    {
        // Keeps the selection made here from being signalled as a change. An interval that matches
        // none of the choices gives -1, which shows no selection.
        const QSignalBlocker blocker(interval_);
        interval_->setCurrentIndex(choice ? static_cast<int>(*choice) : -1);
    }
    const auto key = PowerAlertSettingsModel::statusKey(model_.status());
    status_->setPlainText(key.empty() ? std::string() : kit_.tr(key));
    // A hidden label takes no room in the layout, so an empty status leaves no blank line.
    status_->setVisible(!key.empty());
    fitHeight();
    // Saved by the daemon: the sheet's work is done.
    if (isVisible() && !model_.isSheetPresented()) accept();
}

// Wrapped texts of another length or language need another height at the sheet's width.
void PowerAlertSettingsModal::fitHeight() {
    // Brings the layout up to date with the new texts before it is measured. The larger of the two
    // heights is used, so the sheet is never lower than the layout's minimum. The width is already
    // 560, set at the start of the constructor.
    layout()->activate();
    setFixedHeight(std::max(layout()->totalHeightForWidth(width()), layout()->totalMinimumSize().height()));
}

// The subscriptions end first. If dismissSheet() announced a change while they were live,
// refresh() would find a visible dialog without a presented sheet and call accept(), entering this
// method again. When refresh() itself closed the dialog, the sheet is already gone and is not
// dismissed a second time.
void PowerAlertSettingsModal::done(int result) {
    modelSubscription_ = {};
    languageSubscription_ = {};
    if (model_.isSheetPresented()) model_.dismissSheet();
    QDialog::done(result);
}

void PowerAlertSettingsModal::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is looked up at each paint, so a repaint picks up the theme then in force.
    painter.fillRect(rect(), uikit::KitTheme::color(DS::bg(), *this));
}

}  // namespace quillmar::power
