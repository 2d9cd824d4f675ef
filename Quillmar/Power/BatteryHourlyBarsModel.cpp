#include "Quillmar/Power/BatteryHourlyBarsModel.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "Quillmar/UIKit/ChargeLevelColor.h"
#include "Quillmar/UIKit/DS.h"

namespace quillmar::power {
namespace {

double seconds(platform::Clock::Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

std::vector<BatteryTelemetryRecord> BatteryHourlyBarsModel::chartRecords(
    std::span<const BatteryTelemetryRecord> records, WallTime now, std::optional<std::int64_t> currentPercent,
    bool isCharging) {
    const auto inWindow = [now](const BatteryTelemetryRecord& record) {
        return seconds(now - record.timestamp) <= windowSeconds;
    };
    const auto earlier = [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; };
    // The history comes oldest first: it is read in place, and a copy of the window is made and
    // sorted only for records in another order. Copying and sorting a long history at every
    // change of the chart cost more than drawing it.
    std::vector<BatteryTelemetryRecord> sorted;
    std::span<const BatteryTelemetryRecord> ordered = records;
    if (!std::is_sorted(records.begin(), records.end(), earlier)) {
        std::copy_if(records.begin(), records.end(), std::back_inserter(sorted), inWindow);
        std::stable_sort(sorted.begin(), sorted.end(), earlier);
        ordered = sorted;
    }
    // A line across the chart's few hundred points needs no more than one record a minute: a
    // long history of close samples would otherwise be drawn point by point at every change.
    std::vector<BatteryTelemetryRecord> drawn;
    drawn.reserve(std::min<std::size_t>(ordered.size(), static_cast<std::size_t>(windowSeconds / drawSlotSeconds) + 2));
    const auto slotOf = [](const BatteryTelemetryRecord& record) {
        return std::chrono::floor<std::chrono::seconds>(record.timestamp.time_since_epoch()).count() /
               static_cast<std::int64_t>(drawSlotSeconds);
    };
    for (const auto& record : ordered) {
        if (!inWindow(record)) continue;
        if (!drawn.empty() && slotOf(drawn.back()) == slotOf(record))
            drawn.back() = record;  // the later one of its minute stands
        else
            drawn.push_back(record);
    }
    if (drawn.empty() && currentPercent) {
        drawn.push_back({.timestamp = now,
                         .percent = std::clamp<std::int64_t>(*currentPercent, 0, 100),
                         .temperature = std::nullopt,
                         .isCharging = isCharging});
    }
    return drawn;
}

double BatteryHourlyBarsModel::x(WallTime timestamp, WallTime now, double width) {
    const double fraction = (seconds(timestamp - now) + windowSeconds) / windowSeconds;
    return width * std::clamp(fraction, 0.0, 1.0);
}

double BatteryHourlyBarsModel::y(double percent, double height) {
    return height - height * std::clamp(percent, 0.0, 100.0) / 100.0;
}

std::vector<ChartPoint> BatteryHourlyBarsModel::points(const std::vector<BatteryTelemetryRecord>& chartRecords,
                                                       WallTime now, double width, double height) {
    std::vector<ChartPoint> points;
    for (const auto& record : chartRecords)
        points.push_back({x(record.timestamp, now, width), y(static_cast<double>(record.percent), height)});
    return points;
}

std::vector<std::vector<ChartPoint>> BatteryHourlyBarsModel::lineStretches(
    const std::vector<BatteryTelemetryRecord>& chartRecords, WallTime now, double width, double height) {
    std::vector<std::vector<ChartPoint>> stretches;
    const auto all = points(chartRecords, now, width, height);
    for (std::size_t index = 0; index < all.size(); ++index) {
        const bool breaks =
            index == 0 || seconds(chartRecords[index].timestamp - chartRecords[index - 1].timestamp) > gapSeconds;
        if (breaks) stretches.emplace_back();
        stretches.back().push_back(all[index]);
    }
    return stretches;
}

std::vector<double> BatteryHourlyBarsModel::gridYs(double height) {
    return gridLines(height, 5);
}

std::vector<double> BatteryHourlyBarsModel::gridXs(double width) {
    return gridLines(width, 3);
}

std::string BatteryHourlyBarsModel::valueText(std::optional<std::int64_t> currentPercent) {
    if (!currentPercent) return "\u2014";
    return std::to_string(*currentPercent) + "%";
}

PowerTone BatteryHourlyBarsModel::valueTone(std::optional<std::int64_t> currentPercent, bool stale) {
    if (!currentPercent || stale) return PowerTone::grey;
    // The kit's scale for a charge, as every page colours one; a charge needing no warning is green.
    const auto warning = uikit::ChargeLevelColor::warning(*currentPercent);
    if (!warning) return PowerTone::green;
    return *warning == uikit::DS::red() ? PowerTone::red : PowerTone::orange;
}

std::string_view BatteryHourlyBarsModel::staleSubtitleKey(std::optional<std::int64_t> answerAgeSeconds) {
    return answerAgeSeconds ? "power.battery_chart.stale" : "power.battery_chart.stale.never";
}

std::string_view BatteryHourlyBarsModel::subtitleKey(bool hasPersistentLog) {
    return hasPersistentLog ? "power.battery_chart.subtitle_log" : "power.battery_chart.subtitle_start";
}

std::string_view BatteryHourlyBarsModel::legendStatusKey(std::size_t chartRecordCount) {
    return chartRecordCount < 2 ? "power.battery_chart.collecting" : "power.battery_chart.storage";
}

PowerTone BatteryHourlyBarsModel::percentLabelTone(int label, std::int64_t targetLimit) {
    return label == targetLimit ? PowerTone::green : PowerTone::textTer;
}

}  // namespace quillmar::power
