/*
 * Wraps a widget in a CardSurface whose layout makes it a child; the card has no parent until the
 * caller places it.
 */
#include "Quillmar/Settings/SettingsCard.h"

#include <QVBoxLayout>

#include "Quillmar/UIKit/CardSurface.h"

namespace quillmar::settings {

uikit::CardSurface* settingsCard(QWidget* content) {
    auto* card = new uikit::CardSurface(false);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(content);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return card;
}

}  // namespace quillmar::settings
