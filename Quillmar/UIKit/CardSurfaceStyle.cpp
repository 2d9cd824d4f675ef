/*
 * Chooses a card's colours; corner radius and line width keep the struct's defaults.
 */
#include "Quillmar/UIKit/CardSurfaceStyle.h"

#include "Quillmar/UIKit/DS.h"

namespace quillmar::uikit {

CardSurfaceStyle CardSurfaceStyle::card(bool isDebugOnly) {
    return CardSurfaceStyle{.fill = isDebugOnly ? DS::debugCard() : DS::card(), .border = DS::widgetBorder()};
}

}  // namespace quillmar::uikit
