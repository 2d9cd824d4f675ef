#include "Quillmar/UIKit/DesktopPalette.h"

namespace quillmar::uikit {
namespace {

// Relative luminance with the sRGB weights; good enough to tell a dark window from a light
// one, which is all it is used for.
double luminance(const Rgba& colour) {
    return 0.2126 * colour.red + 0.7152 * colour.green + 0.0722 * colour.blue;
}

}  // namespace

bool DesktopPalette::quillmarIsDark() const {
    return luminance(window) < luminance(windowText);
}

}  // namespace quillmar::uikit
