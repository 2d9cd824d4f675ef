#pragma once

#include <string_view>
#include <vector>

#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/FontToken.h"

namespace quillmar::uikit {

// The design tokens every view takes its colours and standard fonts from. Each colour has a
// light and a dark value (or follows the desktop palette) and is resolved when it is drawn.
// Every token is created once, on first use, from any thread, and never changes.
class DS {
public:
    DS() = delete;

    static const DynamicColor& blue();  // selection, links, accents
    static const DynamicColor& cyan();
    static const DynamicColor& orange();
    static const DynamicColor& red();
    static const DynamicColor& green();
    static const DynamicColor& grey();
    // A switch's track when off: at least 3:1 against the card, the row and the page it sits
    // on, in both appearances, so that "off" reads as a control and not as an empty spot.
    static const DynamicColor& toggleOffTrack();
    static const DynamicColor& bg();         // window and inner-tile background
    static const DynamicColor& card();       // card background
    static const DynamicColor& debugCard();  // background of cards marked debug-only
    static const DynamicColor& divider();
    static const DynamicColor& widgetBorder();  // card and sidebar outlines
    static const DynamicColor& interactiveSurface();
    static const DynamicColor& interactiveSurfaceSelected();
    static const DynamicColor& interactiveBorder();
    static const DynamicColor& textPri();
    static const DynamicColor& textSec();
    static const DynamicColor& textTer();
    static const DynamicColor& textDisabled();

    static const FontToken& cardTitle();  // 15, semibold
    static const FontToken& body();       // 13, regular
    static const FontToken& caption();    // 11, regular
    static const FontToken& metric();     // 14, medium

    struct NamedColor {
        std::string_view name;
        const DynamicColor& color;
    };
    // Every colour token with its name, in the order above (for the gallery and its tests).
    static const std::vector<NamedColor>& colorTokens();
};

}  // namespace quillmar::uikit
