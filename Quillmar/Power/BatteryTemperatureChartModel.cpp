/*
 * Maps temperatures to drawing positions and builds the texts and tones of the card. Samples and
 * labels both get their height from y, which rests on the clamped fraction from normalized, so
 * they share one scale. Nothing is stored between calls; the caller supplies the sizes, and
 * samples line up with the labels only if points gets the plot height that labelTops works out.
 */
#include "Quillmar/Power/BatteryTemperatureChartModel.h"

#include <algorithm>
#include <cmath>

#include "Quillmar/L10n/L10n.h"

namespace quillmar::power {

double BatteryTemperatureChartModel::normalized(double celsius) {
    if (!(celsius >= scaleBottom)) return 0;  // also a value that is no number
    // 35 °C gives (35 - 20) / (50 - 20) = 0.5; anything above 50 is cut to 50 and gives 1.
    return (std::min(celsius, scaleTop) - scaleBottom) / (scaleTop - scaleBottom);
}

double BatteryTemperatureChartModel::y(double celsius, double height) {
    // Drawing coordinates grow downward, so the fraction is subtracted: in a height of 124, 50 °C
    // lands at 0, 35 at 62 and 20 at 124.
    return height - height * normalized(celsius);
}

std::vector<ChartPoint> BatteryTemperatureChartModel::points(const std::vector<BatteryTemperatureSample>& samples,
                                                             double width, double height) {
    std::vector<ChartPoint> points;
    if (samples.size() == 1) return {{width, y(samples.front().value, height)}};
    // n samples span n - 1 gaps: five across 200 are 50 apart. The lower bound of 2 keeps an empty
    // list from wrapping the unsigned subtraction.
    const double step = width / static_cast<double>((std::max<std::size_t>(samples.size(), 2) - 1));
    for (std::size_t index = 0; index < samples.size(); ++index)
        points.push_back({static_cast<double>(index) * step, y(samples[index].value, height)});
    return points;
}

std::vector<double> BatteryTemperatureChartModel::labelTops(double chartHeight, double labelLineHeight) {
    // A label centred on its value in the inset plot: inset + y(label, plot) - line / 2.
    const double plot = std::max(chartHeight - 2 * plotInset(labelLineHeight), 0.0);
    std::vector<double> tops;
    for (const int label : temperatureLabels) tops.push_back(y(label, plot));
    return tops;
}

std::vector<double> BatteryTemperatureChartModel::gridYs(double height) {
    return gridLines(height, 3);
}

std::vector<double> BatteryTemperatureChartModel::gridXs(double width) {
    return gridLines(width, 4);
}

PowerTone BatteryTemperatureChartModel::tone(std::optional<double> currentTemp, double targetTemp) {
    if (!currentTemp) return PowerTone::grey;
    // Hottest case first, since each test relies on the earlier ones failing: for a target of 40,
    // red starts at 40 and orange covers 37 up to 40.
    if (*currentTemp >= targetTemp) return PowerTone::red;
    if (*currentTemp >= targetTemp - warningMargin) return PowerTone::orange;
    return PowerTone::cyan;
}

std::string BatteryTemperatureChartModel::valueText(std::optional<double> currentTemp, const l10n::Localizer& localizer,
                                                    std::string_view lang) {
    if (!currentTemp || !std::isfinite(*currentTemp)) return localizer.tr("power.temperature_chart.sensor_wait", lang);
    return std::to_string(static_cast<long long>(std::round(*currentTemp))) + "\u00B0C";
}

std::string_view BatteryTemperatureChartModel::subtitleKey(bool hasSamples) {
    return hasSamples ? "power.temperature_chart.subtitle_log" : "power.temperature_chart.subtitle_wait";
}

bool BatteryTemperatureChartModel::isTargetLabel(int label, double targetTemp) {
    if (!std::isfinite(targetTemp)) return false;
    // A target of 39.6 marks the label 40; 42 marks none.
    return std::round(targetTemp) == static_cast<double>(label);
}

std::string BatteryTemperatureChartModel::badgeText(double targetTemp, const l10n::Localizer& localizer,
                                                    std::string_view lang) {
    // Beyond what a 64-bit integer holds a truncated number means nothing either.
    const bool usable = std::isfinite(targetTemp) && std::fabs(targetTemp) < 1e15;
    const std::string number = usable ? std::to_string(static_cast<long long>(std::trunc(targetTemp))) : "\u2014";
    return l10n::L10n::format(localizer.tr("power.temperature_chart.target", lang), {number});
}

std::string BatteryTemperatureChartModel::minutesAgoText(const l10n::Localizer& localizer, std::string_view lang) {
    return l10n::L10n::format(localizer.tr("power.temperature_chart.minutes_ago", lang), {"60"});
}

}  // namespace quillmar::power
