/*
 * Stores fan observations in a cached list and mirrors them to a JSON-lines file. The public load
 * and append calls run on one serial queue, which guards the cache and the time of the last
 * rewrite; the helpers named "Unlocked" and records() rely on already being there. A new point
 * goes through shouldAppend(), joins the cache, and then reaches the file as one added line or
 * through a full rewrite. A failed append resets lastCompaction_, so the next stored point
 * rewrites the file from the cache.
 */
#include "Quillmar/ControlCore/MacOSFanCurveLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/core/AtomicFile.h"
#include "platform/core/WriteAll.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::controlcore {
namespace {

using WallTime = platform::Clock::WallTime;

WallTime hoursBefore(WallTime time, double hours) {
    return time - std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(hours * 3600));
}

double secondsBetween(WallTime later, WallTime earlier) {
    // WallTime::min() marks that a rewrite is due. Subtracting it would overflow the clock's
    // integer count, so infinity stands for the gap and passes the 600 s test.
    if (earlier == WallTime::min()) return INFINITY;  // "the distant past"
    return std::chrono::duration<double>(later - earlier).count();
}

}  // namespace

MacOSFanCurveLog::MacOSFanCurveLog(std::filesystem::path logURL, const platform::Clock& clock)
    : logURL_(std::move(logURL)), clock_(clock) {}

std::filesystem::path MacOSFanCurveLog::defaultLogURL(const platform::HostRoot& root) {
    return root.resolve("~/Library/Application Support/Quillmar/macos-fan-curve.jsonl");
}

// The plain auto return type yields a value, so callers get their own copy of the points and not a
// reference into the cache.
template <class F>
auto MacOSFanCurveLog::onQueue(F&& work) {
    // A caller already on the queue runs in place rather than waiting on itself.
    if (queue_.isCurrent()) return work();
    return queue_.sync(std::forward<F>(work));
}

// One passed test is enough. Within 10 s of a point at 60.0 °C and 2000 RPM, 60.4 °C with 2049 RPM
// is skipped, while 2050 RPM is stored.
bool MacOSFanCurveLog::shouldAppend(const ObservedMacOSFanPoint& point,
                                    const std::optional<ObservedMacOSFanPoint>& previous) {
    if (!previous) return true;
    if (std::chrono::duration<double>(point.timestamp - previous->timestamp).count() >= minWriteInterval) return true;
    if (std::abs(point.temperature - previous->temperature) >= 0.5) return true;
    if (std::llabs(point.rpm - previous->rpm) > 49) return true;
    return point.fanMaxRPM != previous->fanMaxRPM;
}

std::vector<ObservedMacOSFanPoint> MacOSFanCurveLog::loadRecentUnlocked(double hours) const {
    auto file = platform::readFileLimited(logURL_);
    if (!file.ok() || !shared::Utf8Text::isValid(*file.data)) return {};
    const WallTime cutoff = hoursBefore(clock_.now(), hours);
    std::vector<ObservedMacOSFanPoint> points;
    std::string_view text(*file.data);
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) continue;
        // With exceptions turned off, a malformed line comes back as a discarded value and is
        // skipped.
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_discarded()) continue;
        auto point = ObservedMacOSFanPoint::fromJson(json);
        if (point && point->timestamp >= cutoff) points.push_back(std::move(*point));
    }
    // Appended lines follow arrival order, which need not be time order. The stable sort keeps
    // file order for equal times.
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    return points;
}

std::vector<ObservedMacOSFanPoint>& MacOSFanCurveLog::records() {
    // An engaged but empty optional means the file was read and gave nothing, so it is not read
    // again.
    if (!cachedRecords_) cachedRecords_ = loadRecentUnlocked(retentionHours);
    return *cachedRecords_;
}

std::vector<ObservedMacOSFanPoint> MacOSFanCurveLog::prune(std::vector<ObservedMacOSFanPoint> points, WallTime now) {
    const WallTime cutoff = hoursBefore(now, retentionHours);
    std::erase_if(points, [&](const auto& point) { return point.timestamp < cutoff; });
    return points;
}

std::vector<ObservedMacOSFanPoint> MacOSFanCurveLog::appendAndLoadRecent(const ObservedMacOSFanPoint& point) {
    return onQueue([&] {
        auto& current = records();
        // A copy is taken because shouldAppend() expects an optional, where nullopt means that
        // there is no earlier point.
        const std::optional<ObservedMacOSFanPoint> last =
            current.empty() ? std::nullopt : std::optional<ObservedMacOSFanPoint>(current.back());
        if (!shouldAppend(point, last)) return current;
        current.push_back(point);
        // Age is measured from the new point's own time, not from the clock. The result is
        // assigned back through the reference, so the cache itself shrinks.
        current = prune(std::move(current), point.timestamp);
        // At most one full rewrite per 600 s of sample time; otherwise one appended line.
        if (secondsBetween(point.timestamp, lastCompaction_) >= 600) {
            // After a rewrite at 0 s, a point at 599 s is appended and one at 600 s rewrites
            // again. Lines of expired points leave the file just here, since appending removes
            // nothing.
            writeUnlocked(current);
            lastCompaction_ = point.timestamp;
        } else {
            appendUnlocked(point);
        }
        return current;
    });
}

std::vector<ObservedMacOSFanPoint> MacOSFanCurveLog::loadRecent(double hours) {
    return onQueue([&] {
        // The cutoff follows the clock here. Asking for more than 72 hours cannot bring back
        // points that loading or pruning has dropped.
        const WallTime cutoff = hoursBefore(clock_.now(), hours);
        std::vector<ObservedMacOSFanPoint> recent;
        for (const auto& point : records())
            if (point.timestamp >= cutoff) recent.push_back(point);
        return recent;
    });
}

void MacOSFanCurveLog::writeUnlocked(const std::vector<ObservedMacOSFanPoint>& points) const {
    if (!platform::createDirectories(logURL_.parent_path())) return;
    std::string text;
    for (const auto& point : points) {
        try {
            // dump() finishes before append() starts, so an encoding error leaves no half line in
            // the text.
            text.append(point.toJson().dump()).push_back('\n');
        } catch (const nlohmann::json::exception&) {
            // A point that cannot be encoded is left out.
        }
    }
    // An empty log is a single line feed.
    platform::writeFileAtomically(logURL_, text.empty() ? std::string_view("\n") : std::string_view(text));
}

void MacOSFanCurveLog::appendUnlocked(const ObservedMacOSFanPoint& point) {
    std::string line;
    try {
        line = point.toJson().dump() + "\n";
    } catch (const nlohmann::json::exception&) {
        // The point is already in the cache, so forcing a rewrite gives it another chance to reach
        // the file.
        lastCompaction_ = WallTime::min();
        return;
    }
    // The file must exist already; a missing one is recreated whole by the next rewrite.
    const int fd = ::open(logURL_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        lastCompaction_ = WallTime::min();
        return;
    }
    const bool written = platform::writeAll(fd, line);
    ::close(fd);
    // A failed write may leave part of a line behind; the rewrite replaces the whole file and
    // removes it.
    if (!written) lastCompaction_ = WallTime::min();
}

}  // namespace quillmar::controlcore
