#pragma once

#include "Quillmar/FanCurve/FanColorToken.h"
#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::fanpage {

// The UI kit's colour token of the same name as the fan page's rules choose.
class FanViewColors {
public:
    FanViewColors() = delete;

    static const uikit::DynamicColor& of(FanColorToken token);
};

}  // namespace quillmar::fanpage
