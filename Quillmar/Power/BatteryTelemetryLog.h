#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Power/BatteryTelemetryRecord.h"
#include "Quillmar/Power/JsonLinesFile.h"
#include "Quillmar/Power/JsonLinesTail.h"
#include "Quillmar/Power/SharedTelemetryRecords.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"

namespace quillmar::power {

// The app's own short battery history, "battery-telemetry.jsonl" in the user's Application
// Support folder: one line per sample, written only while a page that shows the history is
// open and refreshing. Samples are spaced unless a value changes, the file keeps 13 hours,
// and reading folds in the battery samples of the power-only study file.
//
// The file is the state, and what the log holds in memory is only what it has read of it: the
// first call reads the file, later ones only the lines added since (another writer's too),
// and a sample worth keeping is appended as one line. Once the file holds as many stale lines
// (old samples and damaged lines) as the history keeps, and more than a few, it is rewritten
// whole and atomically with the history alone. A damaged line costs only itself; a file that cannot be read at all
// is moved aside, not overwritten. Nothing is reported. All file access runs on the log's
// serial queue; the blocking calls must not come from the interface's thread, which uses the
// asynchronous ones.
class BatteryTelemetryLog {
public:
    struct Paths {
        std::filesystem::path logURL;                // the history
        std::filesystem::path onlyPowerStudyLogURL;  // read only; nothing in the app writes it
    };

    static constexpr double retentionHours = 13.0;
    static constexpr double minWriteInterval = 55.0;  // seconds between two unchanged samples
    static constexpr double recentHours = 12.0;       // the window handed back by an append
    static constexpr std::string_view queueLabel = "com.fernhollow.quillmar.battery-telemetry-log";

    // "~/Library/Application Support/Quillmar/battery-telemetry.jsonl" and
    // ".../Quillmar/only-power-cycle-study/samples.jsonl" below the host root.
    static Paths defaultPaths(const platform::HostRoot& root);

    // `queue` runs every file access; it must be serial.
    BatteryTelemetryLog(Paths paths, const platform::Clock& clock, platform::DispatchQueue& queue,
                        JsonLinesFile::Limits limits = {});
    // Waits for work already queued.
    ~BatteryTelemetryLog();

    BatteryTelemetryLog(const BatteryTelemetryLog&) = delete;
    BatteryTelemetryLog& operator=(const BatteryTelemetryLog&) = delete;

    const Paths& paths() const { return paths_; }

    // Records the sample when it is worth a line (percent clamped to 0 … 100) and returns the
    // last 12 hours, oldest first, study samples included. Blocks for the file work.
    std::vector<BatteryTelemetryRecord> appendAndLoadRecent(std::int64_t percent, std::optional<double> temperature,
                                                            bool isCharging);
    // The last `hours`, oldest first, study samples included; writes nothing. Blocks.
    std::vector<BatteryTelemetryRecord> loadRecent(double hours);
    // The same two for the last 12 hours, handed on without a copy: a reading that brings
    // nothing new and lets nothing leave the window hands on the very records of the last one.
    SharedTelemetryRecords appendAndLoadRecentShared(std::int64_t percent, std::optional<double> temperature,
                                                     bool isCharging);
    SharedTelemetryRecords loadRecentShared();

    // The same on the log's queue; `completion` runs on `replyQueue` with the records.
    using RecordsHandler = std::function<void(const std::vector<BatteryTelemetryRecord>&)>;
    void appendAndLoadRecentAsync(std::int64_t percent, std::optional<double> temperature, bool isCharging,
                                  platform::DispatchQueue& replyQueue, RecordsHandler completion);
    void loadRecentAsync(double hours, platform::DispatchQueue& replyQueue, RecordsHandler completion);

    // Worth a line after `previous`: none yet, 55 s or more later, or a change of percent,
    // charging, temperature present or not, or of 0.4 °C or more.
    static bool shouldAppend(const BatteryTelemetryRecord& record,
                             const std::optional<BatteryTelemetryRecord>& previous);
    // Keeps the records of the last 13 hours before `now`, in their order.
    static std::vector<BatteryTelemetryRecord> prune(std::vector<BatteryTelemetryRecord> records,
                                                     platform::Clock::WallTime now);

private:
    template <class F>
    auto onQueue(F&& work);
    void appendUnlocked(std::int64_t percent, std::optional<double> temperature, bool isCharging);
    // Takes in what both files gained since the last read, and drops what is older than the
    // history keeps.
    void catchUpUnlocked();
    void catchUpHistoryUnlocked();
    void catchUpStudyUnlocked();
    // Adds one line to the history's file; false when it could not be written.
    bool appendLineUnlocked(const std::string& line, bool endsWithLineFeed) const;
    void rewriteUnlocked() const;
    std::vector<BatteryTelemetryRecord> mergedRecentRecords(double hours) const;
    // The last 12 hours as kept between readings: what came after the window's newest second is
    // merged onto its end and what left it is stepped over, so a reading costs what it adds.
    SharedTelemetryRecords recentWindowUnlocked();
    bool extendWindowUnlocked();
    void rebuildWindowUnlocked();

    const Paths paths_;
    const platform::Clock& clock_;
    platform::DispatchQueue& queue_;
    const JsonLinesFile::Limits limits_;
    // On the queue: what has been read of the two files, oldest first.
    JsonLinesTail historyTail_;
    JsonLinesTail studyTail_;
    std::vector<BatteryTelemetryRecord> history_;
    std::vector<BatteryTelemetryRecord> study_;
    std::size_t historyFileLines_ = 0;  // lines read from the history's file, kept or not
    bool historyUnreadable_ = false;    // the file is there but could not be read
    bool historyEndsWithLineFeed_ = true;
    // On the queue: the merged window. Runs of it already handed on are never written again;
    // new records go past them, into room the buffer already has or into a new buffer.
    std::shared_ptr<std::vector<BatteryTelemetryRecord>> window_;
    std::size_t windowFirst_ = 0;   // the window's oldest record in `window_`
    std::size_t historyFresh_ = 0;  // records at the end of `history_` not yet in the window
    std::size_t studyFresh_ = 0;    // the same for `study_`
    bool windowStale_ = true;       // merged again whole at the next hand-off
};

}  // namespace quillmar::power
