#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Quillmar/FanCurve/CurveHandleRules.h"
#include "Quillmar/FanCurve/FanCurveGeometry.h"
#include "Quillmar/FanCurve/FanDraftBands.h"
#include "Quillmar/FanCurve/FanPageStatus.h"
#include "Quillmar/FanCurve/FanPresetBar.h"
#include "shared/FanCurve/CurvePoint.h"

namespace quillmar::fanpage {

class FanPageModel;

// What the curve card at the top of the fan page shows: its header, the chart's curve and
// points, the marker of where the Mac runs on the curve now with its label placed clear of
// the points, the preset bar and the status line of the page's last action. Computed from the
// page's state and the CPU temperature each time the card is drawn; it keeps nothing.
class FanCurveOverviewModel {
public:
    using Point = FanCurveGeometry::Point;
    using Size = FanCurveGeometry::Size;

    // The operating point: a dashed guide down the plot at the CPU temperature and a box of
    // two lines placed beside it.
    struct Marker {
        Point point;                     // on the curve; nothing is drawn there
        FanCurveGeometry::Line guide;    // from the plot's top to its bottom
        std::vector<std::string> lines;  // temperature, then the curve's fan speed
        Point boxCenter;
    };

    FanCurveOverviewModel(const FanPageModel& page, double cpuTemperature);

    std::string title() const;
    std::string description() const;
    bool isMacOSDefault() const;
    // The notice the chart shows instead of the curve in the macOS default mode.
    std::string noticeTitle() const;
    std::string noticeSubtitle() const;

    // (0, 0), the three dragged points and (100, 100), sorted by temperature (stable).
    std::vector<fancurve::CurvePoint> draftPoints() const;
    static std::vector<fancurve::CurvePoint> draftPoints(const FanDraftBands& bands);
    std::vector<CurveAnchor> anchors() const;
    std::string helpText(const CurveAnchor& anchor) const;

    // None in the macOS default mode.
    std::optional<Marker> marker(Size chart) const;

    FanPresetBar presetBar() const;
    double presetBarOpacity() const { return isMacOSDefault() ? 0.55 : 1.0; }
    FanPageStatus status() const;

    // The draft curve's fan speed at a temperature, joining its points by straight lines;
    // pairs closer than 1 °C count as 1 °C apart. Not a number gives the first point's speed.
    static double interpolatedCurvePercent(const std::vector<fancurve::CurvePoint>& ascending, double temperature);
    // The centre for the marker's box: of six places above and below the anchor (below first,
    // unless the anchor is near the chart's bottom), the one that covers the anchor and the
    // obstacle points least and stays nearest, earlier places winning ties.
    static Point labelPosition(Point anchor, Size chart, const std::vector<Point>& obstacles);

private:
    const FanPageModel& page_;
    double cpuTemperature_;
};

}  // namespace quillmar::fanpage
