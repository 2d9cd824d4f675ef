/*
 * Builds the card's widgets once in the constructor; afterwards setFields and setProgress only
 * pass new values to them, so the pointers the accessors give out stay the same across updates.
 */
#include "Quillmar/Settings/Page/SettingsActionCard.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Quillmar/Settings/Page/SettingsCard.h"
#include "Quillmar/Settings/Page/SettingsCardHeader.h"
#include "Quillmar/Settings/Page/SettingsPrimaryButton.h"
#include "Quillmar/Settings/Page/SettingsProgressBar.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::settings {

using uikit::DS;

SettingsActionCard::SettingsActionCard(QWidget* parent) : SettingsActionCard(Fields{}, parent) {}

SettingsActionCard::SettingsActionCard(Fields fields, QWidget* parent) : QWidget(parent) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    header_ = new SettingsCardHeader;
    button_ = new SettingsPrimaryButton;
    row->addWidget(header_, 1);
    row->addSpacing(12);
    // The button keeps its own height beside a header that may grow.
    auto* buttonColumn = new QVBoxLayout;
    // Equal stretches above and below keep the button centred vertically.
    buttonColumn->addStretch(1);
    buttonColumn->addWidget(button_);
    buttonColumn->addStretch(1);
    row->addLayout(buttonColumn);
    column->addLayout(row);

    // Bar and label share one container, so a single visibility call shows or hides both. It
    // starts hidden, until setProgress brings a line.
    progress_ = new QWidget;
    auto* progressRow = new QVBoxLayout(progress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(6);
    progressBar_ = new SettingsProgressBar;
    progressLabel_ = new uikit::KitLabel(DS::caption(), DS::textSec(), uikit::TextFit::wrapping());
    progressRow->addWidget(progressBar_);
    progressRow->addWidget(progressLabel_);
    progress_->hide();
    column->addWidget(progress_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(settingsCard(content));
    // Comes last because setFields writes to the header, the button and the progress bar, which
    // must exist by then.
    setFields(std::move(fields));
}

// One tint colours header, bar and button. The button is always passed as enabled; what a busy
// card does with a click rests on isBusy and allowsBusyAction.
void SettingsActionCard::setFields(Fields fields) {
    header_->setFields({fields.icon, fields.title, fields.subtitle, fields.tint});
    progressBar_->setTint(fields.tint);
    button_->setFields({
        .title = fields.buttonTitle,
        .icon = fields.buttonIcon,
        .tint = fields.tint,
        .isBusy = fields.isBusy,
        .allowsBusyAction = fields.allowsBusyAction,
        .isEnabled = true,
        .action = std::move(fields.action),
    });
}

// Without a value the line is hidden and the return keeps the empty optional from being read; the
// bar and label keep their last contents unseen.
void SettingsActionCard::setProgress(const std::optional<ProgressLine>& progress) {
    progress_->setVisible(progress.has_value());
    if (!progress) return;
    progressBar_->setFraction(progress->fraction);
    progressLabel_->setPlainText(progress->text);
}

}  // namespace quillmar::settings
