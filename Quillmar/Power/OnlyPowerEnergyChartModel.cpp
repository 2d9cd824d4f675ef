/*
 * Turns the day's power samples into plot coordinates, band colours and figure texts, keeping no
 * state between calls. chartSamples comes first, because the scale reads the power it filters for;
 * the maximum then goes into powerY and yAxisLabels so points and labels agree. The line and the
 * band both place samples through chartX and break at the same gap, which keeps them aligned.
 * Samples are taken in the order given and are not sorted here.
 */
#include "Quillmar/Power/OnlyPowerEnergyChartModel.h"

#include <algorithm>
#include <cmath>

#include "Quillmar/Power/PowerNumberText.h"

namespace quillmar::power {

std::vector<OnlyPowerEnergySample> OnlyPowerEnergyChartModel::chartSamples(const OnlyPowerEnergySnapshot& snapshot) {
    std::vector<OnlyPowerEnergySample> samples;
    for (const auto& sample : snapshot.samples) {
        if (sample.systemPowerWatts) samples.push_back(sample);
    }
    return samples;
}

// Each power is dereferenced unchecked, so the list must come from chartSamples. A largest power
// of 40 becomes 44.8, which is 2.24 steps of 20 and rounds up to 60.
double OnlyPowerEnergyChartModel::chartMaximumPower(const std::vector<OnlyPowerEnergySample>& chartSamples) {
    if (chartSamples.empty()) return 40;
    double largest = -INFINITY;
    for (const auto& sample : chartSamples) largest = std::max(largest, *sample.systemPowerWatts);
    const double top = std::ceil(largest * 1.12 / 20.0) * 20.0;
    // Negative powers alone give a top of zero or less and an infinite power gives no finite top;
    // both end at 20, so powerY gets a positive divisor.
    return std::isfinite(top) ? std::max(top, 20.0) : 20.0;
}

// Times outside the axis are pinned to its ends, so a sample from before midnight lands at 0 and
// one later than now at the full width.
double OnlyPowerEnergyChartModel::chartX(double epochSeconds, const TimeAxis& axis, double width) {
    const double fraction = (epochSeconds - axis.dayStart) / axis.span();
    return width * std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
}

// Widget y grows downwards, so 0 W sits at the full height and maxPower at 0: 30 W of 60 in a
// height of 142 gives 71.
double OnlyPowerEnergyChartModel::powerY(std::optional<double> watts, double maxPower, double height) {
    double power = watts.value_or(0);
    if (!std::isfinite(power)) power = 0;
    power = std::clamp(power, 0.0, maxPower);
    return height - height * (power / maxPower);
}

ChartPoint OnlyPowerEnergyChartModel::chartPoint(const OnlyPowerEnergySample& sample, const TimeAxis& axis,
                                                 double width, double height, double maxPower) {
    return {chartX(sample.epochSeconds, axis, width), powerY(sample.systemPowerWatts, maxPower, height)};
}

std::vector<std::vector<ChartPoint>> OnlyPowerEnergyChartModel::lineStretches(
    const std::vector<OnlyPowerEnergySample>& chartSamples, const TimeAxis& axis, double width, double height,
    double maxPower) {
    std::vector<std::vector<ChartPoint>> stretches;
    for (std::size_t index = 0; index < chartSamples.size(); ++index) {
        // The first sample has to open a stretch, or back() would be called on an empty list. A
        // pause of exactly gapSeconds still joins.
        const bool breaks =
            index == 0 || chartSamples[index].epochSeconds - chartSamples[index - 1].epochSeconds > gapSeconds;
        if (breaks) stretches.emplace_back();
        stretches.back().push_back(chartPoint(chartSamples[index], axis, width, height, maxPower));
    }
    return stretches;
}

OnlyPowerEnergyChartModel::BandSegment OnlyPowerEnergyChartModel::sourceColor(const OnlyPowerEnergySample& sample) {
    const BandSegment other{.tone = PowerTone::grey, .dimmed = true};
    // Charging is tested first, so it wins over whatever the current says.
    if (sample.isCharging == true) return other;
    const auto current = sample.instantAmperageMA;
    if (sample.externalConnected == true && current && std::llabs(*current) <= idleCurrentMA)
        return {.tone = PowerTone::green};
    // A discharge beyond the idle limit counts as battery use even with the adapter connected.
    if (current && *current < -idleCurrentMA) return {.tone = PowerTone::orange};
    return other;
}

std::vector<OnlyPowerEnergyChartModel::BandSegment> OnlyPowerEnergyChartModel::bandSegments(
    const std::vector<OnlyPowerEnergySample>& chartSamples, const TimeAxis& axis, double width) {
    std::vector<BandSegment> segments;
    for (std::size_t index = 1; index < chartSamples.size(); ++index) {
        const auto& a = chartSamples[index - 1];
        const auto& b = chartSamples[index];
        if (b.epochSeconds - a.epochSeconds > gapSeconds) continue;
        // The earlier sample colours the whole interval up to the next, so the last sample adds no
        // segment of its own and a single sample gives an empty band.
        BandSegment segment = sourceColor(a);
        segment.x = chartX(a.epochSeconds, axis, width);
        // Two samples that fall on almost the same x still get a segment one unit wide, so short
        // intervals stay visible.
        segment.width = std::max(chartX(b.epochSeconds, axis, width) - segment.x, 1.0);
        segments.push_back(segment);
    }
    return segments;
}

std::vector<double> OnlyPowerEnergyChartModel::gridLines(double extent) {
    std::vector<double> lines;
    for (int k = 0; k <= 4; ++k) lines.push_back(extent * k / 4.0);
    return lines;
}

std::string OnlyPowerEnergyChartModel::wattsText(std::optional<double> watts) {
    if (!watts || !std::isfinite(*watts)) return "\u2014";
    return PowerNumberText::fixed(*watts, *watts >= 100 ? 0 : 1) + "W";
}

std::vector<std::string> OnlyPowerEnergyChartModel::yAxisLabels(double maxPower) {
    return {wattsText(maxPower), wattsText(maxPower / 2), "0W"};
}

// The negated comparison also turns away a NaN elapsed time. As an example, 5.5 of 8 hours is
// 68.75 and gives 69.
long long OnlyPowerEnergyChartModel::coveragePercent(double hours, double elapsedHours) {
    if (!(elapsedHours > 0)) return 0;
    const double percent = std::min(hours / elapsedHours * 100.0, 100.0);
    return std::isfinite(percent) ? static_cast<long long>(std::round(percent)) : 0;
}

}  // namespace quillmar::power
