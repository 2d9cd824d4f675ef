/*
 * Turns marks and percentages into positions, tick styles and rounded values, from the arguments
 * alone and without state. The percent label and the selected tick both use roundedPercent(), so
 * the number shown and the highlighted mark agree.
 */
#include "Quillmar/Power/Sleep/SleepBatteryCutoffSliderGeometry.h"

#include <algorithm>
#include <cmath>

#include "Quillmar/ControlCore/SleepState.h"
#include "Quillmar/UIKit/DS.h"

namespace quillmar::power {

std::vector<std::int64_t> SleepBatteryCutoffSliderGeometry::marks() {
    return {20, 30, 40, 50, 60, 70, 80};
}

SleepBatteryCutoffSliderGeometry::Range SleepBatteryCutoffSliderGeometry::range(
    const std::vector<std::int64_t>& marks) {
    if (marks.empty()) return {};
    // Takes the ends as they stand, so the marks must be in ascending order.
    return {.lower = static_cast<double>(marks.front()), .upper = static_cast<double>(marks.back())};
}

std::int64_t SleepBatteryCutoffSliderGeometry::roundedPercent(double value) {
    if (!std::isfinite(value)) return 0;
    // Converting a double too large for the integer type is undefined, hence the clamp; NaN would
    // pass through it, so it is caught above.
    return static_cast<std::int64_t>(std::round(std::clamp(value, -1e9, 1e9)));
}

double SleepBatteryCutoffSliderGeometry::storedValue(double written) {
    return static_cast<double>(controlcore::SleepState::normalizedBatteryInterlockPercent(roundedPercent(written)));
}

double SleepBatteryCutoffSliderGeometry::tickX(std::int64_t mark, const std::vector<std::int64_t>& marks,
                                               double width) {
    const Range span = range(marks);
    const double offset = static_cast<double>(mark) - span.lower;
    // A span below 1, as with a single mark, is not divided by; that mark has offset 0 and lands
    // at x = 12.
    const double fraction = span.upper - span.lower >= 1 ? offset / (span.upper - span.lower) : offset;
    // Leaves 12 at each side. At width 304, mark 50 of 20 to 80 is halfway: 12 + 280 * 0.5 = 152.
    return 12 + std::max(width - 24, 1.0) * std::clamp(fraction, 0.0, 1.0);
}

bool SleepBatteryCutoffSliderGeometry::isSelected(std::int64_t mark, double value) {
    return mark == roundedPercent(value);
}

bool SleepBatteryCutoffSliderGeometry::isMajor(std::int64_t mark) {
    return mark == 50 || mark == 70 || mark == 80;
}

SleepBatteryCutoffSliderGeometry::TickStyle SleepBatteryCutoffSliderGeometry::tickStyle(std::int64_t mark,
                                                                                        double value) {
    const bool selected = isSelected(mark, value);
    const bool major = isMajor(mark);
    // Selection is tested before major, so 50 turns blue when chosen.
    if (selected) return {.height = 10, .tick = uikit::DS::blue(), .label = uikit::DS::textPri()};
    if (major) return {.height = 10, .tick = uikit::DS::textTer().opacity(0.85), .label = uikit::DS::textSec()};
    return {.height = 6, .tick = uikit::DS::textTer().opacity(0.45), .label = uikit::DS::textTer()};
}

}  // namespace quillmar::power
