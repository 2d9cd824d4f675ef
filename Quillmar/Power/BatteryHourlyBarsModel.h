#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Power/BatteryTelemetryRecord.h"
#include "Quillmar/Power/ChartPoint.h"
#include "Quillmar/Power/PowerTone.h"
#include "platform/core/Clock.h"

namespace quillmar::power {

// The twelve-hour charge chart: which records it draws, where each lands in the plot, where
// the line breaks, and the card's texts and colours. Every position is clamped to the plot.
class BatteryHourlyBarsModel {
public:
    using WallTime = platform::Clock::WallTime;

    static constexpr double windowSeconds = 43200;  // the last 12 hours
    static constexpr double gapSeconds = 300;       // a longer pause breaks the line
    static constexpr double drawSlotSeconds = 60;   // at most one record drawn per minute
    static constexpr double plotHeight = 124;
    static constexpr std::array<int, 5> percentLabels{100, 80, 60, 40, 20};

    BatteryHourlyBarsModel() = delete;

    // The records of the window, oldest first; when none is left, one record for now at the
    // current charge (none while the charge is unknown).
    static std::vector<BatteryTelemetryRecord> chartRecords(std::span<const BatteryTelemetryRecord> records,
                                                            WallTime now, std::optional<std::int64_t> currentPercent,
                                                            bool isCharging);
    static double x(WallTime timestamp, WallTime now, double width);
    static double y(double percent, double height);
    static std::vector<ChartPoint> points(const std::vector<BatteryTelemetryRecord>& chartRecords, WallTime now,
                                          double width, double height);
    // The line's stretches: a new one begins after a pause of more than five minutes.
    static std::vector<std::vector<ChartPoint>> lineStretches(const std::vector<BatteryTelemetryRecord>& chartRecords,
                                                              WallTime now, double width, double height);
    // Six horizontal lines (k / 5 of the height) and four vertical ones (k / 3 of the width).
    static std::vector<double> gridYs(double height);
    static std::vector<double> gridXs(double width);

    // The headline: "76%", or "—" while the charge is unknown.
    static std::string valueText(std::optional<std::int64_t> currentPercent);
    // A charge that is not current (`stale`) is grey, whatever its level: green would say it holds now.
    static PowerTone valueTone(std::optional<std::int64_t> currentPercent, bool stale = false);
    static std::string_view subtitleKey(bool hasPersistentLog);
    // The subtitle while the charge is not current: how long ago the hardware answered, where known.
    static std::string_view staleSubtitleKey(std::optional<std::int64_t> answerAgeSeconds);
    static std::string_view legendStatusKey(std::size_t chartRecordCount);
    static PowerTone percentLabelTone(int label, std::int64_t targetLimit);
};

}  // namespace quillmar::power
