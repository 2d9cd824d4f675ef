/*
 * Lays out a card with a header and a button side by side and the caller's content below them,
 * then fills the header and button from one set of fields. The constructor creates both before it
 * calls setFields, which writes through those pointers and can be called again to refresh the
 * card.
 */
#include "Quillmar/Settings/Page/SettingsInfoCard.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Quillmar/Settings/Page/SettingsCard.h"
#include "Quillmar/Settings/Page/SettingsCardHeader.h"
#include "Quillmar/Settings/Page/SettingsPrimaryButton.h"
#include "Quillmar/UIKit/CardSurface.h"

namespace quillmar::settings {

SettingsInfoCard::SettingsInfoCard(Fields fields, QWidget* content, QWidget* parent) : QWidget(parent) {
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    header_ = new SettingsCardHeader;
    button_ = new SettingsPrimaryButton;
    row->addWidget(header_, 1);
    // This adds to the row's own spacing of 14, so header and button stand 26 apart.
    row->addSpacing(12);
    // The button keeps its own height beside a header that may grow.
    auto* buttonColumn = new QVBoxLayout;
    buttonColumn->addWidget(button_);
    // With a stretch only below it, the button stays at the top of the row.
    buttonColumn->addStretch(1);
    row->addLayout(buttonColumn);
    column->addLayout(row);
    column->addWidget(content);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(settingsCard(inner));
    setFields(std::move(fields));
}

void SettingsInfoCard::setFields(Fields fields) {
    header_->setFields({fields.icon, fields.title, fields.subtitle, fields.tint});
    // Only the action is moved; the texts are copied.
    button_->setFields({
        .title = fields.buttonTitle,
        .icon = fields.buttonIcon,
        .tint = fields.tint,
        .isBusy = fields.isBusy,
        .allowsBusyAction = false,
        .isEnabled = true,
        .action = std::move(fields.action),
    });
}

}  // namespace quillmar::settings
