#pragma once

#include <vector>

namespace quillmar::power {

// A position in a chart's plot, in points from its top-left corner.
struct ChartPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

// The lines that cut `length` into `parts` equal parts, both ends included: a grid's rows or
// columns.
inline std::vector<double> gridLines(double length, int parts) {
    std::vector<double> lines;
    for (int k = 0; k <= parts; ++k) lines.push_back(length * k / parts);
    return lines;
}

}  // namespace quillmar::power
