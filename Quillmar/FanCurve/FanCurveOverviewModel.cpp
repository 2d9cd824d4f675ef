/*
 * Turns the page's draft curve and one CPU temperature into what the curve card draws. Header
 * texts, anchors, preset bar and status are passed on from the page model; the marker is worked
 * out here. marker() builds the sorted draft points, interpolates the fan speed at the
 * temperature, maps both into chart coordinates and then has labelPosition() score places for the
 * text box. The static helpers depend on their arguments alone.
 */
#include "Quillmar/FanCurve/FanCurveOverviewModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "Quillmar/FanCurve/FanPageModel.h"
#include "Quillmar/L10n/L10n.h"

namespace quillmar::fanpage {
namespace {

using fancurve::CurvePoint;

// A box of two short lines, about 76 × 41, is kept off the anchor and off the curve's points.
constexpr double kLabelOffsetY = 48;
constexpr double kLabelShiftX = 14;
// An anchor in the lowest 64 units gets its label above first: in a chart 200 high, that is from y
// greater than 136.
constexpr double kNearBottom = 64;
// Least distance of the box's centre from the left and right edges. Half the box is about 38 wide,
// so some 32 units stay free beside it.
constexpr double kEdgeX = 70;
constexpr double kEdgeY = 35;
// An obstacle this close to the anchor counts as the anchor itself and is left out of the score.
constexpr double kOwnVertexDistance = 6;

// Raised to the lower bound first, then lowered to the upper one, which wins when they cross.
double limited(double value, double lower, double upper) {
    // Not std::clamp, which is undefined when the bounds cross. They do in a small chart: at width
    // 100 the bounds are 70 and 30, and the result is 30.
    return std::min(std::max(value, lower), upper);
}

double distance(FanCurveGeometry::Point a, FanCurveGeometry::Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Halves away from zero; "-" where the value is not a number, so the card keeps drawing.
std::string wholeNumber(double value) {
    // Infinities are caught here as well as NaN.
    if (!std::isfinite(value)) return "-";
    return CurveHandleRules::wholeNumberText(std::round(value));
}

}  // namespace

// Only a reference to the page is kept, so this object must not outlive it.
FanCurveOverviewModel::FanCurveOverviewModel(const FanPageModel& page, double cpuTemperature)
    : page_(page), cpuTemperature_(cpuTemperature) {}

bool FanCurveOverviewModel::isMacOSDefault() const {
    return page_.isMacOSDefault();
}

std::string FanCurveOverviewModel::title() const {
    return page_.tr("dcs_fan_curve");
}

std::string FanCurveOverviewModel::description() const {
    return page_.tr(isMacOSDefault() ? "fan.curve.desc_default" : "fan.curve.desc_active");
}

std::string FanCurveOverviewModel::noticeTitle() const {
    return page_.tr("state.macos_default");
}

std::string FanCurveOverviewModel::noticeSubtitle() const {
    return page_.tr("fan.curve.disabled");
}

std::vector<CurvePoint> FanCurveOverviewModel::draftPoints(const FanDraftBands& b) {
    // The ends are written out here; the low and max fields of the bands are not read.
    std::vector<CurvePoint> points{
        CurvePoint::make(0, 0),
        CurvePoint::make(b.currentBandTemperature, b.currentBandFanPercent),
        CurvePoint::make(b.workBandTemperature, b.workBandFanPercent),
        CurvePoint::make(b.highBandTemperature, b.highBandFanPercent),
        CurvePoint::make(100, 100),
    };
    // Points that share a temperature keep the order above, so a dragged point at 0 still follows
    // the fixed start point.
    std::stable_sort(points.begin(), points.end(),
                     [](const CurvePoint& a, const CurvePoint& b) { return a.temperature < b.temperature; });
    return points;
}

std::vector<CurvePoint> FanCurveOverviewModel::draftPoints() const {
    return draftPoints(page_.bands());
}

std::vector<CurveAnchor> FanCurveOverviewModel::anchors() const {
    return page_.curveAnchors();
}

std::string FanCurveOverviewModel::helpText(const CurveAnchor& anchor) const {
    return CurveHandleRules::helpText(anchor, page_.localizer(), page_.language());
}

double FanCurveOverviewModel::interpolatedCurvePercent(const std::vector<CurvePoint>& points, double temperature) {
    if (points.empty()) return 0;
    // The negated test also takes NaN out here, since a comparison with NaN is false.
    if (!(temperature > points.front().temperature)) return points.front().fanPercent;
    if (temperature >= points.back().temperature) return points.back().fanPercent;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const CurvePoint& a = points[i];
        const CurvePoint& b = points[i + 1];
        if (a.temperature <= temperature && temperature <= b.temperature) {
            // The floor of 1 keeps two points at the same temperature from dividing by zero.
            // Between (40, 35) and (60, 65), 50 °C gives 35 + 10 / 20 * 30 = 50 %. On a
            // temperature shared by two segments the earlier segment answers.
            const double width = std::max(b.temperature - a.temperature, 1.0);
            return a.fanPercent + (temperature - a.temperature) / width * (b.fanPercent - a.fanPercent);
        }
    }
    // Points out of order leave no segment around the temperature.
    return points.front().fanPercent;
}

FanCurveOverviewModel::Point FanCurveOverviewModel::labelPosition(Point anchor, Size chart,
                                                                  const std::vector<Point>& obstacles) {
    const double x = anchor.x;
    const double y = anchor.y;
    // y grows downwards, so a positive offset puts the label below the anchor.
    const double dy = anchor.y > chart.height - kNearBottom ? -kLabelOffsetY : kLabelOffsetY;
    const std::array<Point, 6> candidates{{
        {x, y + dy},
        {x, y - dy},
        {x - kLabelShiftX, y + dy},
        {x + kLabelShiftX, y + dy},
        {x - kLabelShiftX, y - dy},
        {x + kLabelShiftX, y - dy},
    }};
    // Places are moved inside the chart before they are scored, because that move can push the box
    // back over the anchor or a point.
    auto limit = [&chart](Point p) {
        return Point{limited(p.x, kEdgeX, chart.width - kEdgeX), limited(p.y, kEdgeY, chart.height - kEdgeY)};
    };
    std::vector<Point> others;
    for (const Point& q : obstacles)
        if (distance(q, anchor) > kOwnVertexDistance) others.push_back(q);

    Point best{};
    double bestScore = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const Point c = limit(candidates[k]);
        const double dx = std::abs(c.x - x);
        // Sideways shift costs 18 a unit, and the product is above zero only where the box
        // overlaps the anchor in both directions. With no obstacles and no edge near, the first
        // place scores 48, the second 54 and the third 252 + 50 + 12 = 314, so a shifted place
        // wins only when points crowd the straight ones.
        double score = 18 * dx + 4 * std::max(0.0, 76 - dx) * std::max(0.0, 41 - std::abs(c.y - y));
        for (const Point& q : others)
            score += 12 * std::max(0.0, 82 - std::abs(c.x - q.x)) * std::max(0.0, 45 - std::abs(c.y - q.y));
        score += distance(c, anchor) + 6.0 * static_cast<double>(k);
        // The first place is taken whatever its score, so there is a result even if the scores are
        // NaN. The strict comparison leaves ties with the earlier place.
        if (k == 0 || score < bestScore) {
            best = c;
            bestScore = score;
        }
    }
    return best;
}

std::optional<FanCurveOverviewModel::Marker> FanCurveOverviewModel::marker(Size chart) const {
    if (isMacOSDefault()) return std::nullopt;
    const auto points = draftPoints();
    const double percent = interpolatedCurvePercent(points, cpuTemperature_);
    // Only the drawn position is limited to the plot; the text keeps the real reading. At 104 °C
    // the guide stands at 100 while the box says 104, and NaN is drawn at 0 with "-" as its text.
    const double shownTemperature = std::isnan(cpuTemperature_) ? 0 : std::clamp(cpuTemperature_, 0.0, 100.0);
    const Point point = FanCurveGeometry::pointPosition(shownTemperature, percent, chart);
    const FanCurveGeometry::Rect plot = FanCurveGeometry::plotRect(chart);

    std::vector<Point> obstacles;
    for (const auto& vertex : points)
        obstacles.push_back(FanCurveGeometry::pointPosition(vertex.temperature, vertex.fanPercent, chart));

    Marker marker;
    marker.point = point;
    marker.guide = {{point.x, plot.top}, {point.x, plot.top + plot.height}};
    marker.lines = {
        l10n::L10n::format(page_.tr("fan.current.temperature"), {wholeNumber(cpuTemperature_)}),
        l10n::L10n::format(page_.tr("fan.current.curve"), {wholeNumber(percent)}),
    };
    marker.boxCenter = labelPosition(point, chart, obstacles);
    return marker;
}

FanPresetBar FanCurveOverviewModel::presetBar() const {
    return page_.presetBar();
}

FanPageStatus FanCurveOverviewModel::status() const {
    return page_.shownStatus();
}

}  // namespace quillmar::fanpage
