/*
 * Turns a gauge value into bar heights and a cap decision, with bounds that keep each bar within
 * the track.
 */
#include "Quillmar/Dashboard/PressureStatusRailGeometry.h"

#include <algorithm>
#include <cmath>

namespace quillmar::dashboard {

double PressureStatusRailGeometry::fillHeight(double value) {
    if (std::isnan(value) || value < 0) return kMinimumFill;
    if (value >= 1) return kTrackHeight;
    return std::max(value * kTrackHeight, kMinimumFill);
}

double PressureStatusRailGeometry::highlightHeight(double value) {
    // 0.5 gives 5.88. The floor of 4 applies below about 0.34, the ceiling of 10 from about 0.85.
    const double grown = std::isnan(value) || value < 0 ? 0 : std::min(value, 1.0) * kTrackHeight * 0.28;
    return std::min(std::max(grown, 4.0), 10.0);
}

bool PressureStatusRailGeometry::showsCapMark(double value) {
    return value >= kCapThreshold;
}

}  // namespace quillmar::dashboard
