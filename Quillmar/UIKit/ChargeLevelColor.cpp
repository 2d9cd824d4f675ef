/*
 * Maps a charge percentage to a warning colour or none.
 */
#include "Quillmar/UIKit/ChargeLevelColor.h"

#include "Quillmar/UIKit/DS.h"

namespace quillmar::uikit {

std::optional<DynamicColor> ChargeLevelColor::warning(std::int64_t percent) {
    // Red comes first because its values also pass the orange test.
    if (percent >= 98 || percent <= 15) return DS::red();
    if (percent >= 90 || percent <= 25) return DS::orange();
    return std::nullopt;
}

}  // namespace quillmar::uikit
