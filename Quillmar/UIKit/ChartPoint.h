#pragma once

namespace quillmar::uikit {

// A position in a chart, in points from its top-left corner (y grows downwards).
struct ChartPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

// A straight stroke between two positions of a chart.
struct ChartLine {
    ChartPoint from;
    ChartPoint to;

    friend bool operator==(const ChartLine&, const ChartLine&) = default;
};

}  // namespace quillmar::uikit
