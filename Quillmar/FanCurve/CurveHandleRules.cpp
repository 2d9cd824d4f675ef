/*
 * Keeps the curve's points in order while one is dragged, and describes them for drawing and for
 * assistive technology. A drag enters through update, which picks the method for the handle; that
 * method limits the raw values against the neighbours held in the same bands and writes its own
 * band alone. anchors then turns the bands into the points to show. The texts share
 * wholeNumberText, so the same value reads the same in the label, the tooltip and the accessible
 * name.
 */
#include "Quillmar/FanCurve/CurveHandleRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Quillmar/L10n/L10n.h"

namespace quillmar::fanpage {
namespace {

constexpr double kMinimumGap = 3;

// Rounded, then raised to `lower`, then lowered to `upper`.
double bounded(double raw, double current, double lower, double upper) {
    // NaN has to be caught before the bounds, because comparisons with it are false and it would
    // pass through max and min into the bands. The fallback is not rounded, but it is still
    // bounded below, so a stored value outside its limits moves even then.
    const double value = std::isfinite(raw) ? std::round(raw) : current;
    // std::clamp is undefined when the lower limit exceeds the upper, which happens here when the
    // outer neighbours are less than 6 apart. With neighbours at 60 and 64 the limits are 63 and
    // 61, and the result is 61.
    return std::min(std::max(value, lower), upper);
}

}  // namespace

// The lower limits are the constants 3 and 0, not the low band's values. With the work band at 60
// °C and 50 %, a drag to 58.6 °C and 55 % rounds to 59 and 55 and is then held at 57 °C and 50 %.
void CurveHandleRules::updateCurrentBand(FanDraftBands& b, double temperature, double fanPercent) {
    b.currentBandTemperature =
        bounded(temperature, b.currentBandTemperature, kMinimumGap, b.workBandTemperature - kMinimumGap);
    b.currentBandFanPercent = bounded(fanPercent, b.currentBandFanPercent, 0, b.workBandFanPercent);
}

// Both neighbours limit this point: with the current band at 45 °C and the high band at 80 °C it
// can move from 48 to 77 °C.
void CurveHandleRules::updateWorkBand(FanDraftBands& b, double temperature, double fanPercent) {
    b.workBandTemperature = bounded(temperature, b.workBandTemperature, b.currentBandTemperature + kMinimumGap,
                                    b.highBandTemperature - kMinimumGap);
    b.workBandFanPercent = bounded(fanPercent, b.workBandFanPercent, b.currentBandFanPercent, b.highBandFanPercent);
}

// The upper limits come from the constants, 100 - 3 = 97 °C and 100 %, so the max band is not
// consulted.
void CurveHandleRules::updateHighBand(FanDraftBands& b, double temperature, double fanPercent) {
    b.highBandTemperature =
        bounded(temperature, b.highBandTemperature, b.workBandTemperature + kMinimumGap, 100 - kMinimumGap);
    b.highBandFanPercent = bounded(fanPercent, b.highBandFanPercent, b.workBandFanPercent, 100);
}

void CurveHandleRules::update(FanDraftBands& bands, CurveHandle handle, double temperature, double fanPercent) {
    // There is no default case, so a compiler that checks enum switches can point here when a
    // handle is added.
    switch (handle) {
        case CurveHandle::current:
            return updateCurrentBand(bands, temperature, fanPercent);
        case CurveHandle::work:
            return updateWorkBand(bands, temperature, fanPercent);
        case CurveHandle::high:
            return updateHighBand(bands, temperature, fanPercent);
    }
}

std::vector<CurveAnchor> CurveHandleRules::anchors(const FanDraftBands& b) {
    auto fixed = [](std::string label, FanColorToken color, double temperature, double fanPercent, bool showsTexts) {
        // A fixed point at exactly 0 % gets its texts slightly closer, 20 above and 24 below
        // instead of 22 and 25. Draggable points keep the defaults of CurveAnchor even at 0 %.
        const bool atZero = fanPercent == 0;
        return CurveAnchor{.label = std::move(label),
                           .handle = std::nullopt,
                           .color = color,
                           .temperature = temperature,
                           .fanPercent = fanPercent,
                           .showsTexts = showsTexts,
                           .valueTextLift = atZero ? 20.0 : 22.0,
                           .labelDrop = atZero ? 24.0 : 25.0};
    };
    auto handle = [](std::string label, CurveHandle which, FanColorToken color, double temperature, double fanPercent) {
        return CurveAnchor{.label = std::move(label),
                           .handle = which,
                           .color = color,
                           .temperature = temperature,
                           .fanPercent = fanPercent};
    };
    return {
        fixed("P1", FanColorToken::cyan, b.lowBandTemperature, b.lowBandFanPercent, false),
        handle("P2", CurveHandle::current, FanColorToken::blue, b.currentBandTemperature, b.currentBandFanPercent),
        handle("P3", CurveHandle::work, FanColorToken::orange, b.workBandTemperature, b.workBandFanPercent),
        handle("P4", CurveHandle::high, FanColorToken::orange, b.highBandTemperature, b.highBandFanPercent),
        fixed("P5", FanColorToken::red, b.maxBandTemperature, b.maxBandFanPercent, true),
    };
}

std::string CurveHandleRules::wholeNumberText(double value) {
    if (!std::isfinite(value)) return "-";
    // The text is cut at 63 characters, which matters just for values far beyond any temperature
    // or percentage.
    char text[64];
    // Adding 0 turns the -0 of a small negative value into 0.
    std::snprintf(text, sizeof text, "%.0f", std::trunc(value) + 0.0);
    return text;
}

std::string CurveHandleRules::valueText(double temperature, double fanPercent) {
    return wholeNumberText(temperature) + "°/" + wholeNumberText(fanPercent) + "%";
}

std::string CurveHandleRules::helpText(const CurveAnchor& anchor, const l10n::Localizer& localizer,
                                       std::string_view lang) {
    // A draggable point's tooltip carries the label alone; a fixed one also states its values. The
    // order of the arguments must match the placeholders in the translated text.
    if (anchor.handle) return l10n::L10n::format(localizer.tr("fan.help.drag_point", lang), {anchor.label});
    const std::string temperature = wholeNumberText(anchor.temperature);
    const std::string fanPercent = wholeNumberText(anchor.fanPercent);
    return l10n::L10n::format(localizer.tr("fan.help.fixed_anchor", lang), {anchor.label, temperature, fanPercent});
}

std::string CurveHandleRules::accessibleName(const CurveAnchor& anchor, const l10n::Localizer& localizer,
                                             std::string_view lang) {
    return l10n::L10n::format(localizer.tr("fan.point.accessible_name", lang),
                              {anchor.label, wholeNumberText(anchor.temperature), wholeNumberText(anchor.fanPercent)});
}

CurveAnchor CurveHandleRules::anchorOf(const FanDraftBands& bands, CurveHandle handle) {
    // An empty optional does not equal any handle, so the fixed points are passed over. The
    // default anchor after the loop is reached just for a value outside the enumerators.
    for (const CurveAnchor& anchor : anchors(bands))
        if (anchor.handle == handle) return anchor;
    return {};
}

}  // namespace quillmar::fanpage
