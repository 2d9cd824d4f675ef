#pragma once

#include <string>

#include "Quillmar/FanCurve/FanColorToken.h"

namespace quillmar::fanpage {

// The one-line outcome of the page's last action, composed in the language of that moment.
// Green: done; red: failed or a required input is missing; orange: refused, and the user can
// resolve it; grey: neutral.
struct FanPageStatus {
    std::string text;
    FanColorToken color = FanColorToken::grey;

    friend bool operator==(const FanPageStatus&, const FanPageStatus&) = default;
};

}  // namespace quillmar::fanpage
