#pragma once

namespace quillmar::dashboard {

// The vertical gauge of an activity pressure card, in points: a thin track, a fill that
// rises with the value (never below a sliver, so an idle gauge still shows its colour), a
// highlight over the fill's foot and a cap mark once the value is high.
class PressureStatusRailGeometry {
public:
    PressureStatusRailGeometry() = delete;

    static constexpr double kTrackWidth = 4;
    static constexpr double kTrackHeight = 42;
    static constexpr double kFrameWidth = 10;
    static constexpr double kCornerRadius = 2;
    static constexpr double kMinimumFill = 5;
    static constexpr double kCapThreshold = 0.85;
    static constexpr double kCapWidth = 10;
    static constexpr double kCapHeight = 2;
    static constexpr double kCapLift = 3;

    // At least 5 (also below 0 and for a value that is not a number), the value's share of 42 up
    // to 1, 42 from 1 on.
    static double fillHeight(double value);
    // 28 % of the fill, kept between 4 and 10.
    static double highlightHeight(double value);
    // From 0.85 on.
    static bool showsCapMark(double value);
};

}  // namespace quillmar::dashboard
