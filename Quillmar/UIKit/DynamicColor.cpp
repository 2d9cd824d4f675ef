/*
 * Keeps a colour as a light and dark pair or as a role in the desktop palette, together with an
 * opacity, and computes a concrete value only in resolve(). Deriving a fainter colour returns a
 * copy, so shared tokens stay unchanged.
 */
#include "Quillmar/UIKit/DynamicColor.h"

#include <algorithm>

#include "Quillmar/UIKit/HexColor.h"

namespace quillmar::uikit {
namespace {

// Dividers are the text colour at the faintness the system separator has against it.
constexpr double kSeparatorOpacity = 0.12;

Rgba systemColour(DynamicColor::SystemRole role, const DesktopPalette& palette) {
    switch (role) {
        case DynamicColor::SystemRole::label:
            return palette.windowText;
        case DynamicColor::SystemRole::separator: {
            Rgba colour = palette.windowText;
            // Scales the text's own alpha instead of replacing it: 1 becomes 0.12, and a token at
            // opacity 0.5 then resolves to 0.06.
            colour.alpha *= kSeparatorOpacity;
            return colour;
        }
        case DynamicColor::SystemRole::disabledText:
            return palette.disabledText;
    }
    return palette.windowText;
}

}  // namespace

DynamicColor DynamicColor::lightDark(std::string_view lightHex, std::string_view darkHex) {
    DynamicColor colour;
    colour.light_ = HexColor::parse(lightHex);
    colour.dark_ = HexColor::parse(darkHex);
    return colour;
}

DynamicColor DynamicColor::system(SystemRole role) {
    DynamicColor colour;
    colour.source_ = Source::system;
    colour.role_ = role;
    return colour;
}

DynamicColor DynamicColor::fixed(Rgba colour) {
    DynamicColor result;
    result.light_ = colour;
    result.dark_ = colour;
    return result;
}

DynamicColor DynamicColor::opacity(double factor) const {
    DynamicColor result = *this;
    // Repeated calls multiply: 0.5 and then 0.4 leave 0.2. The clamp means a factor above 1 cannot
    // make a colour more opaque.
    result.opacity_ = opacity_ * std::clamp(factor, 0.0, 1.0);
    return result;
}

Rgba DynamicColor::resolve(const DesktopPalette& palette) const {
    Rgba colour =
        source_ == Source::system ? systemColour(role_, palette) : (palette.quillmarIsDark() ? dark_ : light_);
    colour.alpha *= opacity_;
    return colour;
}

}  // namespace quillmar::uikit
