#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/FanCurve/FanColorToken.h"
#include "Quillmar/FanCurve/FanDraftBands.h"
#include "Quillmar/L10n/Localizer.h"

namespace quillmar::fanpage {

// The three points of the curve editor the user drags.
enum class CurveHandle { current, work, high };  // "P2", "P3", "P4"

// One of the five points the editor shows, in drawing order: a later point lies above an
// earlier one and takes the pointer first.
struct CurveAnchor {
    std::string label;                  // "P1" … "P5"
    std::optional<CurveHandle> handle;  // none: a fixed anchor, not draggable
    FanColorToken color = FanColorToken::cyan;
    double temperature = 0;
    double fanPercent = 0;
    bool showsTexts = true;     // value and label texts ("P1" shows neither)
    double valueTextLift = 22;  // the value text's centre above the point's
    double labelDrop = 25;      // the label's centre below the point's
};

// What a drag does to the bands, and the points' texts. A drag keeps its point clear of its
// neighbours: at least 3 °C apart, never slower than the point before nor faster than the
// point after, within 3…97 °C and 0…100 %. The lower bound is applied first and the upper
// bound last, so the upper bound wins where they cross. A drag never moves a neighbour.
class CurveHandleRules {
public:
    CurveHandleRules() = delete;

    // Write the dragged band from raw drag values (rounded to whole numbers, halves away from
    // zero). A value that is not a finite number keeps the band's own value.
    static void updateCurrentBand(FanDraftBands& bands, double temperature, double fanPercent);
    static void updateWorkBand(FanDraftBands& bands, double temperature, double fanPercent);
    static void updateHighBand(FanDraftBands& bands, double temperature, double fanPercent);
    static void update(FanDraftBands& bands, CurveHandle handle, double temperature, double fanPercent);

    static std::vector<CurveAnchor> anchors(const FanDraftBands& bands);

    // "45°/35%": whole numbers truncated toward zero; "-" for a value that is not finite.
    static std::string valueText(double temperature, double fanPercent);
    // The pointer tooltip: "fan.help.fixed_anchor" with label, temperature and fan speed, or
    // "fan.help.drag_point" with the label.
    static std::string helpText(const CurveAnchor& anchor, const l10n::Localizer& localizer, std::string_view lang);

    static std::string wholeNumberText(double value);

    // What a screen reader says of a point: its label and values, "P2: 45°C, fan 35%".
    static std::string accessibleName(const CurveAnchor& anchor, const l10n::Localizer& localizer,
                                      std::string_view lang);
    // The point a handle draws, as the bands hold it now.
    static CurveAnchor anchorOf(const FanDraftBands& bands, CurveHandle handle);
};

}  // namespace quillmar::fanpage
