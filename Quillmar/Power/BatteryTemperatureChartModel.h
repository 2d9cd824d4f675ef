#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Power/BatteryTemperatureSample.h"
#include "Quillmar/Power/ChartPoint.h"
#include "Quillmar/Power/PowerTone.h"

namespace quillmar::power {

// The battery temperature chart: a fixed 20–50 °C scale, samples spread evenly across the
// width, a dashed line at the heat-protection target, and the card's texts and colours.
class BatteryTemperatureChartModel {
public:
    static constexpr double scaleBottom = 20;
    static constexpr double scaleTop = 50;
    static constexpr double plotHeight = 124;
    static constexpr double warningMargin = 3;  // °C below the target
    static constexpr std::array<int, 7> temperatureLabels{50, 45, 40, 35, 30, 25, 20};

    BatteryTemperatureChartModel() = delete;

    // 0 at 20 °C and below, 1 at 50 °C and above.
    static double normalized(double celsius);
    static double y(double celsius, double height);
    // The samples spread evenly across the width, the newest at "now"; a single sample is one
    // point at "now", not a line from the left edge.
    static std::vector<ChartPoint> points(const std::vector<BatteryTemperatureSample>& samples, double width,
                                          double height);
    // Whether the samples make a line and an area under it, rather than the newest dot alone.
    static bool drawsLine(std::size_t sampleCount) { return sampleCount >= 2; }
    // The plot sits half a label line below the chart's top and above its bottom, so that every
    // label, the first and the last too, is centred on its value: the labels keep even steps.
    static double plotInset(double labelLineHeight) { return labelLineHeight / 2; }
    // The top of each label's text (in `temperatureLabels` order) in a chart `chartHeight` tall.
    static std::vector<double> labelTops(double chartHeight, double labelLineHeight);
    // Four horizontal lines (k / 3 of the height) and five vertical ones (k / 4 of the width).
    static std::vector<double> gridYs(double height);
    static std::vector<double> gridXs(double width);

    static PowerTone tone(std::optional<double> currentTemp, double targetTemp);
    // "37°C", or the waiting text while the sensor has not reported.
    static std::string valueText(std::optional<double> currentTemp, const l10n::Localizer& localizer,
                                 std::string_view lang);
    static std::string_view subtitleKey(bool hasSamples);
    // The scale label of the target, rounded; none for a target that is no number.
    static bool isTargetLabel(int label, double targetTemp);
    // The badge: the target truncated toward zero ("—" for a target that is no number).
    static std::string badgeText(double targetTemp, const l10n::Localizer& localizer, std::string_view lang);
    static std::string minutesAgoText(const l10n::Localizer& localizer, std::string_view lang);
};

}  // namespace quillmar::power
