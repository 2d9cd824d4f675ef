#pragma once

#include "Quillmar/Power/PowerTone.h"
#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::power {

// The kit's colour of a tone.
class PowerToneColor {
public:
    PowerToneColor() = delete;

    static const uikit::DynamicColor& color(PowerTone tone);
};

}  // namespace quillmar::power
