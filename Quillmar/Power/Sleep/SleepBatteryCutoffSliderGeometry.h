#pragma once

#include <cstdint>
#include <vector>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::power {

// Where the battery cut-off slider's marks go and how they look, and what a value written to
// it becomes: the cut-offs are 20 % to 80 % in steps of 10.
class SleepBatteryCutoffSliderGeometry {
public:
    SleepBatteryCutoffSliderGeometry() = delete;

    struct Range {
        double lower = 20;
        double upper = 80;
    };
    struct TickStyle {
        double height = 6;  // points
        uikit::DynamicColor tick;
        uikit::DynamicColor label;
    };

    static constexpr double tickRowHeight = 36;
    static constexpr double tickWidth = 2;
    static constexpr double labelWidth = 40;
    static constexpr double tickCentreY = 5;
    static constexpr double labelCentreY = 26;

    // 20, 30, 40, 50, 60, 70, 80.
    static std::vector<std::int64_t> marks();
    // From the first mark to the last; 20 … 80 without marks.
    static Range range(const std::vector<std::int64_t>& marks);
    // A value written to the slider as it is stored: the nearest cut-off of its rounded value.
    static double storedValue(double written);
    // The value shown in whole percent (halves away from zero).
    static std::int64_t roundedPercent(double value);
    // A mark's centre in a tick row `width` wide.
    static double tickX(std::int64_t mark, const std::vector<std::int64_t>& marks, double width);
    // Selected: the mark the value rounds to.
    static bool isSelected(std::int64_t mark, double value);
    // 50, 70 and 80 stand out.
    static bool isMajor(std::int64_t mark);
    static TickStyle tickStyle(std::int64_t mark, double value);
};

}  // namespace quillmar::power
