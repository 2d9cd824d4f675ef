#pragma once

#include "Quillmar/UIKit/Rgba.h"

namespace quillmar::uikit {

// How far apart two opaque colours read, as the accessibility guidelines measure it: from 1
// (the same) to 21 (black on white). A control's parts need 3 against what they sit on.
double contrastRatio(const Rgba& first, const Rgba& second);

}  // namespace quillmar::uikit
