#pragma once

#include <string>
#include <vector>

#include "Quillmar/Dashboard/PressureDetail.h"
#include "Quillmar/Dashboard/PressureMetric.h"
#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::dashboard {

// What one card of the pressure panel shows, and which detail sheet its button opens.
struct ActivityPressureCardContent {
    std::string title;   // text key of the card title
    std::string status;  // shown nowhere but read out as the gauge's name
    uikit::DynamicColor color;
    double gaugeValue = 0;  // 0…1; the gauge clamps what lies outside
    std::vector<PressureMetric> left;
    std::vector<PressureMetric> right;
    PressureDetail detail = PressureDetail::cpu;

    friend bool operator==(const ActivityPressureCardContent&, const ActivityPressureCardContent&) = default;
};

}  // namespace quillmar::dashboard
