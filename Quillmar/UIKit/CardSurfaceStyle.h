#pragma once

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::uikit {

// The surface every card is drawn on: a rounded rectangle filled and outlined, with no inset
// and no shadow.
struct CardSurfaceStyle {
    DynamicColor fill{};
    DynamicColor border{};
    double cornerRadius = 12;
    double lineWidth = 1;

    // `DS::debugCard` for cards of debug-only features, else `DS::card`; the same outline.
    static CardSurfaceStyle card(bool isDebugOnly);
};

}  // namespace quillmar::uikit
