#pragma once

namespace quillmar::power {

// A position in a chart's plot, in points from its top-left corner.
struct ChartPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

}  // namespace quillmar::power
