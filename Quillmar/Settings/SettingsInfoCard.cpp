/*
 * Joins the caller's content to a SettingsHeadedCard with the button at the top, and translates
 * its own fields into that card's. Those fields offer no busy action, so allowsBusyAction is fixed
 * to false here.
 */
#include "Quillmar/Settings/SettingsInfoCard.h"

#include <utility>

namespace quillmar::settings {

SettingsInfoCard::SettingsInfoCard(Fields fields, QWidget* content, QWidget* parent)
    : QWidget(parent), card_(*this, content, SettingsHeadedCard::ButtonPlacement::top) {
    setFields(std::move(fields));
}

void SettingsInfoCard::setFields(Fields fields) {
    card_.setFields({
        .icon = std::move(fields.icon),
        .title = std::move(fields.title),
        .subtitle = std::move(fields.subtitle),
        .buttonTitle = std::move(fields.buttonTitle),
        .buttonIcon = std::move(fields.buttonIcon),
        .tint = fields.tint,
        .isBusy = fields.isBusy,
        .allowsBusyAction = false,
        .action = std::move(fields.action),
    });
}

}  // namespace quillmar::settings
