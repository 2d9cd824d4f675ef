#pragma once

#include <string>

namespace quillmar::dashboard {

// One labelled row of a status card, both texts ready to show.
struct DashboardStatusMetric {
    std::string label;
    std::string value;

    friend bool operator==(const DashboardStatusMetric&, const DashboardStatusMetric&) = default;
};

}  // namespace quillmar::dashboard
