#pragma once

#include <string>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::dashboard {

// One labelled figure of an activity pressure card.
struct PressureMetric {
    std::string title;  // text key of the label, translated where it is drawn
    std::string value;  // shown as it is
    uikit::DynamicColor color;

    friend bool operator==(const PressureMetric&, const PressureMetric&) = default;
};

}  // namespace quillmar::dashboard
