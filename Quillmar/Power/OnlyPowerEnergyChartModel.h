#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Power/ChartPoint.h"
#include "Quillmar/Power/OnlyPowerEnergySnapshot.h"
#include "Quillmar/Power/PowerTone.h"

namespace quillmar::power {

// Today's system power of the power-only study against the time of day: which samples are
// drawn, the power scale, where each sample lands, where the line and the source band break,
// and the figures' texts. The time axis runs from local midnight (`dayStart`) to `now`, both
// in seconds since 1970.
class OnlyPowerEnergyChartModel {
public:
    static constexpr double plotHeight = 142;
    static constexpr double gapSeconds = 300;
    static constexpr double idleCurrentMA = 50;

    struct TimeAxis {
        double dayStart = 0;
        double now = 0;
        // Now − day start, at least a second.
        double span() const { return now - dayStart < 1 ? 1 : now - dayStart; }
    };

    // A coloured stretch of the source band.
    struct BandSegment {
        double x = 0;
        double width = 0;
        PowerTone tone = PowerTone::grey;
        bool dimmed = false;  // the grey of "other", drawn at lower opacity

        friend bool operator==(const BandSegment&, const BandSegment&) = default;
    };

    OnlyPowerEnergyChartModel() = delete;

    // The samples that have a system power, in their order.
    static std::vector<OnlyPowerEnergySample> chartSamples(const OnlyPowerEnergySnapshot& snapshot);
    // The largest power × 1.12 up to the next multiple of 20, at least 20; 40 with no sample.
    static double chartMaximumPower(const std::vector<OnlyPowerEnergySample>& chartSamples);
    static double chartX(double epochSeconds, const TimeAxis& axis, double width);
    static double powerY(std::optional<double> watts, double maxPower, double height);
    static ChartPoint chartPoint(const OnlyPowerEnergySample& sample, const TimeAxis& axis, double width, double height,
                                 double maxPower);
    // A new stretch begins after a pause of more than five minutes.
    static std::vector<std::vector<ChartPoint>> lineStretches(const std::vector<OnlyPowerEnergySample>& chartSamples,
                                                              const TimeAxis& axis, double width, double height,
                                                              double maxPower);
    static std::vector<BandSegment> bandSegments(const std::vector<OnlyPowerEnergySample>& chartSamples,
                                                 const TimeAxis& axis, double width);
    // Green on the adapter alone, orange on the battery, a dimmed grey otherwise.
    static BandSegment sourceColor(const OnlyPowerEnergySample& sample);
    // Lines at 0, ¼, ½, ¾ and 1 of the extent.
    static std::vector<double> gridLines(double extent);

    // "45.3W", "120W"; "—" without a value.
    static std::string wattsText(std::optional<double> watts);
    // The top, the middle and "0W".
    static std::vector<std::string> yAxisLabels(double maxPower);
    // Covered time against the day so far, 0 … 100, rounded.
    static long long coveragePercent(double hours, double elapsedHours);
};

}  // namespace quillmar::power
