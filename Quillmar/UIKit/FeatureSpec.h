#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Quillmar/UIKit/FeatureGuideAvailability.h"

namespace quillmar::uikit {

// Describes one switchable feature of a page by interface keys, which the views translate
// when they draw. A record never changes after it is built; within a page's list, records
// with the same `id` are the same element.
struct FeatureSpec {
    std::int64_t id = 0;
    std::string title{};               // key (or short term) of the name, shown through `L10n::displayName`
    std::string uiLabel{};             // key of the one-line summary
    bool isDesktopGreyOut = false;     // the feature does not apply to desktop Macs
    std::vector<std::string> modal{};  // keys of the explanation pages; page K has heading K + ".heading"
    std::string result{};              // key of the final-result text of the last page; empty: none
    FeatureGuideAvailability guideAvailability = FeatureGuideAvailability::copyReady;
};

}  // namespace quillmar::uikit
