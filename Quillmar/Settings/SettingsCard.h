#pragma once

class QWidget;

namespace quillmar::uikit {
class CardSurface;
}

namespace quillmar::settings {

// Puts `content` on a card that fills its column, inset by 16 on every edge; the card owns it.
uikit::CardSurface* settingsCard(QWidget* content);

}  // namespace quillmar::settings
