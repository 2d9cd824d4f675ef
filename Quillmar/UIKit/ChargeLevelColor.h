#pragma once

#include <cstdint>
#include <optional>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::uikit {

// The one colour scale for a battery's charge, on every page that shows one, so that the same
// charge never reads red on one page and orange on another.
class ChargeLevelColor {
public:
    // Red at 98 % and above and at 15 % and below; orange from 90 % and from 16 to 25 %;
    // nothing in between, where a page shows its own colour for a charge that needs no warning.
    static std::optional<DynamicColor> warning(std::int64_t percent);
};

}  // namespace quillmar::uikit
