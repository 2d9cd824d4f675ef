#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Quillmar/Power/BatteryTelemetryRecord.h"
#include "Quillmar/Power/JsonLinesFile.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"

namespace quillmar::power {

// The app's own short battery history, "battery-telemetry.jsonl" in the user's Application
// Support folder: one line per sample, written only while a page that shows the history is
// open and refreshing. Samples are spaced unless a value changes, the file keeps 13 hours,
// and reading folds in the battery samples of the power-only study file.
//
// The file is the only state: every call reads it again, and each append rewrites it whole
// and atomically. A damaged line costs only itself (and is gone after the next rewrite); a
// file that cannot be read at all is moved aside, not overwritten. Nothing is reported. All
// file access runs on the log's serial queue; the blocking calls must not come from the
// interface's thread, which uses the asynchronous ones.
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
    struct StoredHistory {
        std::vector<BatteryTelemetryRecord> records;
        bool unreadable = false;  // the file is there but could not be read
    };

    template <class F>
    auto onQueue(F&& work);
    std::vector<BatteryTelemetryRecord> appendUnlocked(std::int64_t percent, std::optional<double> temperature,
                                                       bool isCharging);
    StoredHistory loadRecentUnlocked(double hours) const;
    void writeUnlocked(const std::vector<BatteryTelemetryRecord>& records, bool moveOldFileAside) const;
    std::vector<BatteryTelemetryRecord> mergedRecentRecords(const std::vector<BatteryTelemetryRecord>& records,
                                                            double hours) const;

    const Paths paths_;
    const platform::Clock& clock_;
    platform::DispatchQueue& queue_;
    const JsonLinesFile::Limits limits_;
};

}  // namespace quillmar::power
