#pragma once

#include <vector>

#include "Quillmar/UIKit/ChartPoint.h"

namespace quillmar::power {

using uikit::ChartPoint;

// The lines that cut `length` into `parts` equal parts, both ends included: a grid's rows or
// columns.
inline std::vector<double> gridLines(double length, int parts) {
    std::vector<double> lines;
    for (int k = 0; k <= parts; ++k) lines.push_back(length * k / parts);
    return lines;
}

}  // namespace quillmar::power
