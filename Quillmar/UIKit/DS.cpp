/*
 * Holds the colours and fonts that the kit's widgets draw with. Each accessor builds its token
 * once and returns a reference to that same object, so an edit here reaches each user of the
 * token. A colour is either a light and dark hex pair or a system role; it becomes concrete only
 * when resolved, as the paint code does through KitTheme::color() with a widget. colorTokens()
 * gathers the colours under their names, without the fonts.
 */
#include "Quillmar/UIKit/DS.h"

namespace quillmar::uikit {
// Function-local statics: created on first use, thread-safe, immutable afterwards.

const DynamicColor& DS::blue() {
    // The light value comes first, then the dark one, as RRGGBB without a leading hash sign.
    static const DynamicColor token = DynamicColor::lightDark("006EDB", "0A84FF");
    return token;
}

const DynamicColor& DS::cyan() {
    static const DynamicColor token = DynamicColor::lightDark("0A84C1", "32ADE6");
    return token;
}

const DynamicColor& DS::orange() {
    static const DynamicColor token = DynamicColor::lightDark("B56A00", "FF9F0A");
    return token;
}

const DynamicColor& DS::red() {
    static const DynamicColor token = DynamicColor::lightDark("D70015", "FF453A");
    return token;
}

const DynamicColor& DS::green() {
    static const DynamicColor token = DynamicColor::lightDark("248A3D", "30D158");
    return token;
}

const DynamicColor& DS::grey() {
    static const DynamicColor token = DynamicColor::lightDark("6E6E73", "8E8E93");
    return token;
}

const DynamicColor& DS::toggleOffTrack() {
    // Differs from grey() only in its light value, 7C7C80 against 6E6E73; the dark values are
    // equal.
    static const DynamicColor token = DynamicColor::lightDark("7C7C80", "8E8E93");
    return token;
}

const DynamicColor& DS::bg() {
    // ContractMetric and ContractNote both fill their tiles with this, so a change shows in both.
    static const DynamicColor token = DynamicColor::lightDark("F5F6F8", "121214");
    return token;
}

const DynamicColor& DS::card() {
    static const DynamicColor token = DynamicColor::lightDark("FFFFFF", "1C1C1E");
    return token;
}

const DynamicColor& DS::debugCard() {
    static const DynamicColor token = DynamicColor::lightDark("E8EAEE", "2A2C30");
    return token;
}

const DynamicColor& DS::divider() {
    // Comes from a system role, so no hex pair is fixed here.
    static const DynamicColor token = DynamicColor::system(DynamicColor::SystemRole::separator);
    return token;
}

const DynamicColor& DS::widgetBorder() {
    // ContractMetric lowers this to 0.72 opacity for its outline, while CountStepper draws it
    // unchanged.
    static const DynamicColor token = DynamicColor::lightDark("D2D7DF", "3E4148");
    return token;
}

const DynamicColor& DS::interactiveSurface() {
    static const DynamicColor token = DynamicColor::lightDark("F8FAFD", "202226");
    return token;
}

const DynamicColor& DS::interactiveSurfaceSelected() {
    static const DynamicColor token = DynamicColor::lightDark("EAF4EE", "1F2822");
    return token;
}

const DynamicColor& DS::interactiveBorder() {
    // The 0.62 opacity is part of the token, so users get a translucent border without asking for
    // it. The dark value is the same 0A84FF as in blue().
    static const DynamicColor token = DynamicColor::lightDark("93B8E8", "0A84FF").opacity(0.62);
    return token;
}

const DynamicColor& DS::textPri() {
    static const DynamicColor token = DynamicColor::system(DynamicColor::SystemRole::label);
    return token;
}

const DynamicColor& DS::textSec() {
    static const DynamicColor token = DynamicColor::lightDark("50545B", "D0D0D4");
    return token;
}

const DynamicColor& DS::textTer() {
    static const DynamicColor token = DynamicColor::lightDark("686C73", "B8B8BE");
    return token;
}

const DynamicColor& DS::textDisabled() {
    // CountStepper uses this for an arrow whose step is not allowed, and for both arrows when the
    // widget is disabled.
    static const DynamicColor token = DynamicColor::system(DynamicColor::SystemRole::disabledText);
    return token;
}

const FontToken& DS::cardTitle() {
    static const FontToken token{.size = 15, .weight = FontToken::Weight::semibold};
    return token;
}

const FontToken& DS::body() {
    static const FontToken token{.size = 13, .weight = FontToken::Weight::regular};
    return token;
}

const FontToken& DS::caption() {
    static const FontToken token{.size = 11, .weight = FontToken::Weight::regular};
    return token;
}

const FontToken& DS::metric() {
    // The value label in ContractMetric may shrink to 0.75 of this, so 14 can go down to 10.5; a
    // smaller size here lowers that floor too.
    static const FontToken token{.size = 14, .weight = FontToken::Weight::medium};
    return token;
}

const std::vector<DS::NamedColor>& DS::colorTokens() {
    // Written by hand: a new colour accessor stays out of the list until it gets an entry here.
    // The first call also creates the tokens not used so far, since each entry calls its accessor.
    static const std::vector<NamedColor> tokens{
        {"blue", blue()},
        {"cyan", cyan()},
        {"orange", orange()},
        {"red", red()},
        {"green", green()},
        {"grey", grey()},
        {"toggleOffTrack", toggleOffTrack()},
        {"bg", bg()},
        {"card", card()},
        {"debugCard", debugCard()},
        {"divider", divider()},
        {"widgetBorder", widgetBorder()},
        {"interactiveSurface", interactiveSurface()},
        {"interactiveSurfaceSelected", interactiveSurfaceSelected()},
        {"interactiveBorder", interactiveBorder()},
        {"textPri", textPri()},
        {"textSec", textSec()},
        {"textTer", textTer()},
        {"textDisabled", textDisabled()},
    };
    return tokens;
}

}  // namespace quillmar::uikit
