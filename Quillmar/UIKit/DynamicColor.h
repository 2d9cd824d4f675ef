#pragma once

#include <string_view>

#include "Quillmar/UIKit/Appearance.h"
#include "Quillmar/UIKit/DesktopPalette.h"
#include "Quillmar/UIKit/Rgba.h"

namespace quillmar::uikit {

// A colour with one value for the light and one for the dark appearance, or one that takes
// a colour of the desktop's palette. It is resolved each time something is drawn, so a
// change of the desktop's palette recolours everything without any notification handling.
class DynamicColor {
public:
    // The desktop colours a token can follow.
    enum class SystemRole {
        label,         // primary text: the palette's window text
        separator,     // thin dividers: the window text, faint
        disabledText,  // the palette's disabled text
    };

    // Clear (fully transparent) in both appearances.
    DynamicColor() = default;

    // The light and the dark value in the tokens' hexadecimal notation (see HexColor).
    static DynamicColor lightDark(std::string_view lightHex, std::string_view darkHex);
    static DynamicColor system(SystemRole role);
    // The same value in both appearances.
    static DynamicColor fixed(Rgba colour);
    static DynamicColor white() { return fixed(Rgba{.red = 255, .green = 255, .blue = 255}); }
    static DynamicColor clear() { return DynamicColor(); }

    // This colour with its opacity multiplied by `factor` (0…1) in both appearances.
    DynamicColor opacity(double factor) const;

    Rgba resolve(const DesktopPalette& palette) const;

    bool operator==(const DynamicColor&) const = default;

private:
    enum class Source { fixedPair, system };

    Source source_ = Source::fixedPair;
    Rgba light_{.alpha = 0.0};
    Rgba dark_{.alpha = 0.0};
    SystemRole role_ = SystemRole::label;
    double opacity_ = 1.0;
};

}  // namespace quillmar::uikit
