#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/store/DiagnosticEvent.h"
#include "daemon/store/DiagnosticEventType.h"
#include "daemon/store/DiagnosticExportError.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Sqlite.h"

namespace quillmar::store {

// The daemon's event log: one SQLite file with free-text incident lines and structured
// decision, restore and export events. Recording never blocks the caller (the policy tick, a
// socket command, a signal handler): the caller only builds the payload and stamps the time,
// and the insert runs later on the log's own serial queue. At most `maxPendingWrites` writes
// wait there; further ones are dropped and counted rather than queued. Reads wait for the
// queue, so they see every write accepted before them. No operation fails towards its caller:
// storage errors are printed as "LogDatabase: " lines and dropped.
class LogDatabase {
public:
    static constexpr std::int64_t maxPendingWrites = 256;
    static constexpr int maxDiagnosticEvents = 2000;
    static constexpr int retentionDays = 30;
    static constexpr const char* queueLabel = "com.quillmar.logdb";
    static constexpr const char* defaultPath = "/Library/Application Support/Quillmar/incidents.sqlite";
    // Names another database for the daemon's log, even when empty.
    static constexpr const char* pathEnvironmentVariable = "QUILLMAR_LOG_DB_PATH";

    // Opens and prepares the database at `dbPath` before returning. Without a queue the log
    // runs its own serial queue.
    explicit LogDatabase(std::filesystem::path dbPath, std::unique_ptr<platform::DispatchQueue> queue = nullptr,
                         const platform::Clock& clock = platform::SystemClock::shared(),
                         const platform::ConsoleLog& console = platform::ConsoleLog::standard());
    ~LogDatabase();

    LogDatabase(const LogDatabase&) = delete;
    LogDatabase& operator=(const LogDatabase&) = delete;

    // Queues one incident line ("INFO", "ERROR" …).
    void log(const std::string& level, const std::string& message);
    // Queues one decision event; identical successful decisions within 10 minutes are stored once,
    // and an identical failure that repeats is counted in the row of its first time.
    // `inputSnapshot` must be a JSON object, else the payload is "{}".
    void recordDecisionEvent(const std::string& policyId, const std::string& trigger,
                             const nlohmann::json& inputSnapshot, const std::string& action,
                             const std::string& resultState, const std::string& summary);
    // Queues one restore event under "runtime.reset_to_vanilla"; never debounced.
    void recordRestoreEvent(const std::string& reason, const std::vector<std::string>& attemptedResets,
                            const std::string& result, const std::vector<std::string>& remainingRuntimeControls,
                            const std::string& summary);

    // Waits up to `timeoutSeconds` for every write accepted before the call; false on time-out.
    // Must not be called from the log's queue.
    bool flushPendingWrites(double timeoutSeconds);

    // Newest first, every type; the limit is clamped to 1…500.
    std::vector<DiagnosticEvent> fetchDiagnosticEvents(std::int64_t limit);
    // Newest first, decision and restore events only; the limit is clamped to 1…2000. A non-empty
    // prefix keeps the events whose policy id starts with it, ignoring ASCII case; "%" and "_"
    // in the prefix are plain characters.
    std::vector<DiagnosticEvent> fetchEvidenceEvents(std::int64_t limit,
                                                     const std::optional<std::string>& policyPrefix);

    // --- Diagnostic bundle export (LogDatabaseExport.cpp)

    // Writes a diagnostic bundle of the newest 500 events into `to` (created when missing) and
    // returns the manifest's path. When the events hold text that must not leave the machine,
    // nothing is written, a failure event is recorded and the error is `redactionFailed`.
    std::optional<std::filesystem::path> exportDiagnosticBundle(
        const std::filesystem::path& to, const std::string& purpose, const std::string& rangeDescription,
        const std::optional<std::string>& supportCaseId, const std::string& reasonCode, bool includeProcessNames,
        bool includeReportContext, bool userConfirmed, bool userReviewRequired, const std::string& uploadMode,
        const std::string& redactionProfile, DiagnosticExportError* error = nullptr);
    // Queues the "export_failed" event with `code` as its result state.
    void recordDiagnosticExportFailure(const std::string& purpose, const std::string& reasonCode,
                                       const std::string& code, const std::string& summary);
    // True when the text holds a forbidden pattern as it stands.
    static bool containsForbiddenDiagnosticContent(std::string_view text);

    const std::filesystem::path& dbPath() const { return dbPath_; }
    bool isOpen() const { return db_ != nullptr; }
    // Writes dropped for a full backlog since the log was created.
    std::int64_t totalOmittedWrites() const;

private:
    struct EventRecord {
        DiagnosticEventType type = DiagnosticEventType::decision;
        std::optional<std::string> policyId;
        std::optional<std::string> trigger;
        std::optional<std::string> action;
        std::string resultState;
        std::string summary;
        std::string payload;
        double time = 0;  // seconds since 1970 at the recording call
    };

    void setupDB();
    // Owner-only modes for the database and the side files SQLite keeps beside it.
    void makeFilesPrivate() const;
    void enqueueWrite(std::function<void()> work);
    void drainWrites();
    // The statement for `sql`, prepared on first use and reset for the next; throws SqliteError.
    platform::SqliteStatement& prepared(const char* sql);
    void insertDiagnosticEvent(const EventRecord& event);
    // Stamps the event with the time of this call and queues its insert.
    void recordEvent(EventRecord event);
    // Whether the decision repeats the newest one of its policy and action within ten minutes
    // (same outcome and trigger): a steady outcome is then dropped, a failed or blocked one
    // with the same summary is counted in that row's payload ("repeat_count",
    // "last_repeated_at") instead of stored again.
    bool repeatsNewestDecision(const EventRecord& event);
    void pruneDiagnosticEvents(int maxRows, int retentionDays);
    // What pruning knows of the table, so that it touches only rows that must go.
    void countStoredEvents();
    void noteStoredEvent(double time);
    bool mayHoldEventsOlderThan(double cutoff) const;
    // The events a statement `prepare` makes on the queue finds; none (the failure printed under
    // `operation`) when it cannot be prepared or stepped.
    std::vector<DiagnosticEvent> fetchEvents(const std::string& operation,
                                             const std::function<platform::SqliteStatement()>& prepare);
    std::vector<DiagnosticEvent> readEvents(platform::SqliteStatement& statement, const char* failure);
    void printSQLiteError(const std::string& message, int code, const std::string& detail) const;
    void printSQLiteError(const std::string& message, const platform::SqliteError& error) const;
    static std::string encodePayload(const nlohmann::json& object);

    const std::filesystem::path dbPath_;
    const platform::Clock& clock_;
    const platform::ConsoleLog& console_;
    std::unique_ptr<platform::SqliteDatabase> db_;

    mutable std::mutex pendingLock_;
    std::int64_t pendingWrites_ = 0;
    std::int64_t omittedWrites_ = 0;
    std::int64_t totalOmittedWrites_ = 0;
    std::vector<std::function<void()>> waitingWrites_;
    bool drainQueued_ = false;

    // On the queue (or during set-up): statements by their text, and the diagnostic events'
    // row count and a second no stored event is older than, while known.
    std::map<const char*, platform::SqliteStatement> statements_;
    std::optional<std::int64_t> storedEvents_;
    std::optional<std::int64_t> oldestStoredSecond_;

    // Declared last so it is destroyed first: writes still due run while the connection is open.
    std::unique_ptr<platform::DispatchQueue> queue_;
};

}  // namespace quillmar::store
