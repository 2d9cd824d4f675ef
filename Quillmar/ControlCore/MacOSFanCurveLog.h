#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "Quillmar/ControlCore/ObservedMacOSFanPoint.h"
#include "platform/core/Clock.h"
#include "platform/core/HostRoot.h"
#include "platform/core/SerialQueue.h"

namespace quillmar::controlcore {

// Keeps the last 72 hours of observed system fan behaviour in memory and in a JSON-lines
// file ("macos-fan-curve.jsonl" in the user's Application Support folder). Reading the file
// happens once; after that memory is the source of truth. Nothing here reports an error: an
// unreadable file reads as empty, a damaged line costs only itself, and a failed write is
// repaired by the next full rewrite.
class MacOSFanCurveLog {
public:
    static constexpr double retentionHours = 72;
    static constexpr double minWriteInterval = 10;  // seconds

    explicit MacOSFanCurveLog(std::filesystem::path logURL,
                              const platform::Clock& clock = platform::SystemClock::shared());
    // The file in the user's Application Support folder below `root`.
    static std::filesystem::path defaultLogURL(const platform::HostRoot& root);

    const std::filesystem::path& logURL() const { return logURL_; }

    // Records the point when it differs enough from the last one and returns the last
    // 72 hours of points, oldest first.
    std::vector<ObservedMacOSFanPoint> appendAndLoadRecent(const ObservedMacOSFanPoint& point);
    // The points of the last `hours` before now, oldest first; records nothing.
    std::vector<ObservedMacOSFanPoint> loadRecent(double hours);

    // Whether `point` is worth storing after `previous`: 10 s later, or a change of 0.5 °C,
    // 50 RPM or of the maximum.
    static bool shouldAppend(const ObservedMacOSFanPoint& point, const std::optional<ObservedMacOSFanPoint>& previous);

private:
    template <class F>
    auto onQueue(F&& work);
    std::vector<ObservedMacOSFanPoint> loadRecentUnlocked(double hours) const;
    std::vector<ObservedMacOSFanPoint>& records();
    void writeUnlocked(const std::vector<ObservedMacOSFanPoint>& points) const;
    void appendUnlocked(const ObservedMacOSFanPoint& point);
    static std::vector<ObservedMacOSFanPoint> prune(std::vector<ObservedMacOSFanPoint> points,
                                                    platform::Clock::WallTime now);

    const std::filesystem::path logURL_;
    const platform::Clock& clock_;
    std::optional<std::vector<ObservedMacOSFanPoint>> cachedRecords_;
    platform::Clock::WallTime lastCompaction_ = platform::Clock::WallTime::min();
    platform::SerialQueue queue_{"com.fernhollow.quillmar.macos-fan-curve-log"};
};

}  // namespace quillmar::controlcore
