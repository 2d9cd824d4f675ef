/*
 * Builds the shared card layout inside a widget passed in by the owner and passes field values on
 * to the header and button. It is not a widget itself: the owner's widget tree holds the parts,
 * and the pointers here are valid only while that tree lives. The constructor fills in nothing, so
 * the owner calls setFields afterwards.
 */
#include "Quillmar/Settings/SettingsHeadedCard.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <utility>

#include "Quillmar/Settings/SettingsCard.h"
#include "Quillmar/Settings/SettingsCardHeader.h"
#include "Quillmar/Settings/SettingsPrimaryButton.h"
#include "Quillmar/UIKit/CardSurface.h"

namespace quillmar::settings {

SettingsHeadedCard::SettingsHeadedCard(QWidget& owner, QWidget* below, ButtonPlacement placement) {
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
    // Equal stretches above and below centre the button; without this one it stays at the top.
    if (placement == ButtonPlacement::centred) buttonColumn->addStretch(1);
    buttonColumn->addWidget(button_);
    buttonColumn->addStretch(1);
    row->addLayout(buttonColumn);
    column->addLayout(row);
    column->addWidget(below);

    // The owner must not have a layout yet, as Qt does not replace an existing one.
    auto* outer = new QVBoxLayout(&owner);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(settingsCard(content));
}

void SettingsHeadedCard::setFields(Fields fields) {
    header_->setFields({fields.icon, fields.title, fields.subtitle, fields.tint});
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

}  // namespace quillmar::settings
