#pragma once

#include <string>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::dashboard {

// One tile of the telemetry panel's figure row.
struct DashboardMiniMetricContent {
    std::string title;  // already translated
    std::string value;
    uikit::DynamicColor color;
    // The value is a model name ("MacBook Pro · M2 Max") that breaks into lines at " · ".
    bool wrapsModelName = false;

    // The value as drawn: a model name broken at every " · " (a middle dot without the
    // blanks around it stays), anything else unchanged.
    std::string displayValue() const;

    friend bool operator==(const DashboardMiniMetricContent&, const DashboardMiniMetricContent&) = default;
};

}  // namespace quillmar::dashboard
