#pragma once

#include <string>
#include <vector>

#include "Quillmar/Dashboard/DashboardStatusMetric.h"
#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::dashboard {

// What one of the three primary status cards shows; every text already translated.
struct DashboardStatusCardContent {
    std::string title;
    std::string subtitle;
    std::string primary;
    std::string primaryLabel;
    std::vector<DashboardStatusMetric> metrics;
    uikit::DynamicColor color;
    std::string systemImage;
    std::string actionTitle;
    bool isActionDisabled = false;
    // The page its action opens ("fancurve", "power", "sleep").
    std::string targetPage;

    friend bool operator==(const DashboardStatusCardContent&, const DashboardStatusCardContent&) = default;
};

}  // namespace quillmar::dashboard
