#pragma once

#include "Quillmar/UIKit/Appearance.h"
#include "Quillmar/UIKit/Rgba.h"

namespace quillmar::uikit {

// The few colours of the desktop's palette the kit draws on: the window and its text decide
// light or dark (there is no colour-scheme query to ask), and the text colours stand in for
// the system's label, separator and disabled-text colours.
struct DesktopPalette {
    Rgba window{.red = 0xEF, .green = 0xEF, .blue = 0xEF};
    Rgba windowText{.red = 0x1D, .green = 0x1D, .blue = 0x1F};
    Rgba disabledText{.red = 0x9E, .green = 0x9E, .blue = 0xA3};

    // Dark exactly when the window is darker than its text; a palette that cannot tell
    // (both equally light) counts as light.
    bool quillmarIsDark() const;
    Appearance appearance() const { return quillmarIsDark() ? Appearance::dark : Appearance::light; }

    bool operator==(const DesktopPalette&) const = default;
};

}  // namespace quillmar::uikit
