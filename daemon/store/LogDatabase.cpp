#include "daemon/store/LogDatabase.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <utility>

#include "platform/core/AtomicFile.h"
#include "platform/core/SerialQueue.h"

namespace quillmar::store {

using platform::SqliteError;
using platform::SqliteStatement;

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS IncidentLog(\n"
    "    Id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    Timestamp DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
    "    Level TEXT,\n"
    "    Message TEXT,\n"
    "    Synced INTEGER DEFAULT 0\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS DiagnosticEvent(\n"
    "    Id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    CreatedAt DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
    "    Type TEXT NOT NULL,\n"
    "    PolicyId TEXT,\n"
    "    Trigger TEXT,\n"
    "    Action TEXT,\n"
    "    ResultState TEXT NOT NULL,\n"
    "    Summary TEXT NOT NULL,\n"
    "    Payload TEXT NOT NULL,\n"
    "    Synced INTEGER DEFAULT 0\n"
    ");";

// The auto-vacuum mode only takes on a file that has no content yet, so a new file starts in
// incremental mode and pruning can hand pages back a few at a time. It comes first: switching
// to WAL already writes the file's first page, after which the mode could not change.
// synchronous=NORMAL: in WAL mode a commit appends to the log without waiting for the disk,
// and the log is synced at checkpoints. A crash of the daemon loses nothing that was
// committed; a power cut may lose the last commits but never leaves the file corrupt. FULL
// would wait for the disk at every commit, which a diagnostic log written from the control
// loop does not warrant.
constexpr const char* kPragmas[] = {
    "PRAGMA auto_vacuum=INCREMENTAL;",
    "PRAGMA journal_mode=WAL;",
    "PRAGMA synchronous=NORMAL;",
    "PRAGMA temp_store=MEMORY;",
};

constexpr const char* kInsertIncident =
    "INSERT INTO IncidentLog (Level, Message, Synced, Timestamp) VALUES (?, ?, 0, datetime(?, 'unixepoch'));";

constexpr const char* kInsertEvent =
    "INSERT INTO DiagnosticEvent\n"
    "(Type, PolicyId, Trigger, Action, ResultState, Summary, Payload, Synced, CreatedAt)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, 0, datetime(?, 'unixepoch'));";

// The window is measured from the time of the decision being recorded, on the same clock
// that stamped the stored rows.
constexpr const char* kDebounce =
    "SELECT ResultState, Trigger, Summary, Id, Payload FROM DiagnosticEvent\n"
    "WHERE Type = ? AND PolicyId = ? AND Action = ? AND CreatedAt >= datetime(?, 'unixepoch', '-10 minutes')\n"
    "ORDER BY Id DESC LIMIT 1;";

constexpr const char* kFoldRepeat = "UPDATE DiagnosticEvent SET Payload = ? WHERE Id = ?;";

constexpr const char* kAgePrune = "DELETE FROM DiagnosticEvent WHERE CreatedAt < datetime(?, 'unixepoch', ?);";

// Without a row count the newest rows are found by rank, a scan of the whole table.
constexpr const char* kCountPrune =
    "DELETE FROM DiagnosticEvent\n"
    "WHERE Id NOT IN (\n"
    "    SELECT Id FROM DiagnosticEvent ORDER BY Id DESC LIMIT ?\n"
    ");";
// With it, the rows beyond the cap are the oldest ones by id: a walk along the primary key.
constexpr const char* kOldestPrune =
    "DELETE FROM DiagnosticEvent WHERE Id IN (SELECT Id FROM DiagnosticEvent ORDER BY Id ASC LIMIT ?);";
// The row count, and the second of the oldest stored time (NULL in an empty table).
constexpr const char* kStoredEvents = "SELECT count(*), strftime('%s', min(CreatedAt)) FROM DiagnosticEvent;";
constexpr const char* kIncrementalVacuum = "PRAGMA incremental_vacuum(16);";

constexpr const char* kSelectColumns =
    "SELECT Id, Type, PolicyId, Trigger, Action, ResultState, Summary, Payload, Synced, CreatedAt\n"
    "FROM DiagnosticEvent\n";

// A policy prefix comes from a socket client: its "%" and "_" are escaped so that it can only
// ever select by literal prefix.
constexpr const char* kEvidenceWhereByPrefix =
    "WHERE Type IN ('DecisionEvent', 'RestoreEvent') AND PolicyId LIKE ? ESCAPE '\\'\n";
constexpr const char* kEvidenceWhere = "WHERE Type IN ('DecisionEvent', 'RestoreEvent')\n";
constexpr const char* kNewestFirst = "ORDER BY Id DESC\nLIMIT ?;";

constexpr std::int64_t kMaxDiagnosticFetch = 500;
constexpr double kSecondsPerDay = 24 * 60 * 60;
constexpr std::int64_t kMaxEvidenceFetch = 2000;

// Result states that describe a steady condition; repeating them adds nothing to the log.
bool isDebouncedResultState(const std::string& state) {
    static const char* const states[] = {"success", "active", "idle", "off", "target_reached"};
    return std::any_of(std::begin(states), std::end(states), [&](const char* s) { return state == s; });
}

// Result states of something that did not happen as asked, or a guard that holds: while one
// repeats unchanged it is one row with a count. Others ("pending", "queued", …) each stand for
// an event of their own.
bool isFoldedResultState(const std::string& state) {
    static const char* const states[] = {"partial", "failed", "error", "blocked", "engaged"};
    return std::any_of(std::begin(states), std::end(states), [&](const char* s) { return state == s; });
}

// The time as the CreatedAt column shows it ("2026-12-16 06:12:37").
std::string storedTime(double secondsSince1970) {
    const auto seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::string likePrefixPattern(const std::string& prefix) {
    std::string pattern;
    pattern.reserve(prefix.size() + 1);
    for (char c : prefix) {
        if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
        pattern.push_back(c);
    }
    pattern.push_back('%');
    return pattern;
}

}  // namespace

LogDatabase::LogDatabase(std::filesystem::path dbPath, std::unique_ptr<platform::DispatchQueue> queue,
                         const platform::Clock& clock, const platform::ConsoleLog& console)
    : dbPath_(std::move(dbPath)),
      clock_(clock),
      console_(console),
      queue_(queue ? std::move(queue) : std::make_unique<platform::SerialQueue>(queueLabel)) {
    setupDB();
}

LogDatabase::~LogDatabase() = default;

void LogDatabase::makeFilesPrivate() const {
    // SQLite gives its side files the mode of the database, so a database created owner-only
    // keeps the journal and the shared memory private too; side files of a log created with
    // wider permissions before are closed here as well.
    using platform::IfMissing;
    for (const auto& [suffix, ifMissing] :
         {std::pair{"", IfMissing::create}, std::pair{"-wal", IfMissing::leave}, std::pair{"-shm", IfMissing::leave}}) {
        const std::filesystem::path file = dbPath_.string() + suffix;
        const auto restricted = platform::restrictFileMode(file, 0600, ifMissing);
        // Without its folder the log cannot open at all, and the open says so.
        const bool noFolder = restricted.errorNumber == ENOENT || restricted.errorNumber == ENOTDIR;
        if (!restricted && !noFolder)
            console_.log("LogDatabase", "Could not make the log private: " + restricted.error);
    }
}

void LogDatabase::setupDB() {
    auto folder = dbPath_.parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder)) {
        if (auto created = platform::createDirectories(folder); !created)
            console_.log("LogDatabase", "Directory creation failed for " + folder.string() + ": " + created.error);
    }
    makeFilesPrivate();
    try {
        db_ = std::make_unique<platform::SqliteDatabase>(dbPath_);
    } catch (const SqliteError& error) {
        printSQLiteError("Could not open database", error.code(), std::string("no sqlite handle; ") + error.what());
        return;
    }
    try {
        db_->execute("PRAGMA busy_timeout=1000;");
    } catch (const SqliteError& error) {
        printSQLiteError("SQLite busy timeout failed", error);
    }
    for (const char* pragma : kPragmas) {
        try {
            db_->execute(pragma);
        } catch (const SqliteError& error) {
            printSQLiteError(std::string("SQLite pragma failed: ") + pragma, error);
        }
    }
    try {
        db_->execute(kSchema);
    } catch (const SqliteError& error) {
        printSQLiteError("Table creation failed", error);
        return;
    }
    console_.log("LogDatabase", "Tables ready.");
    pruneDiagnosticEvents(maxDiagnosticEvents, retentionDays);
    countStoredEvents();
}

void LogDatabase::log(const std::string& level, const std::string& message) {
    if (!db_) return;
    double time = clock_.nowUnixSeconds();
    enqueueWrite([this, level, message, time] {
        try {
            auto& statement = prepared(kInsertIncident);
            statement.bind(1, level).bind(2, message).bind(3, time);
            try {
                statement.run();
            } catch (const SqliteError& error) {
                printSQLiteError("Insert failed", error);
            }
        } catch (const SqliteError& error) {
            printSQLiteError("IncidentLog prepare failed", error);
        }
    });
}

void LogDatabase::recordDecisionEvent(const std::string& policyId, const std::string& trigger,
                                      const nlohmann::json& inputSnapshot, const std::string& action,
                                      const std::string& resultState, const std::string& summary) {
    if (!db_) return;
    recordEvent({.type = DiagnosticEventType::decision,
                 .policyId = policyId,
                 .trigger = trigger,
                 .action = action,
                 .resultState = resultState,
                 .summary = summary,
                 .payload = inputSnapshot.is_object() ? encodePayload({{"input_snapshot", inputSnapshot}}) : "{}"});
}

void LogDatabase::recordRestoreEvent(const std::string& reason, const std::vector<std::string>& attemptedResets,
                                     const std::string& result,
                                     const std::vector<std::string>& remainingRuntimeControls,
                                     const std::string& summary) {
    if (!db_) return;
    recordEvent({.type = DiagnosticEventType::restore,
                 .policyId = "runtime.reset_to_vanilla",
                 .trigger = reason,
                 .action = "reset_to_vanilla",
                 .resultState = result,
                 .summary = summary,
                 .payload = encodePayload({{"attempted_resets", attemptedResets},
                                           {"reason", reason},
                                           {"remaining_runtime_controls", remainingRuntimeControls}})});
}

void LogDatabase::recordEvent(EventRecord event) {
    event.time = clock_.nowUnixSeconds();
    enqueueWrite([this, event = std::move(event)] { insertDiagnosticEvent(event); });
}

std::string LogDatabase::encodePayload(const nlohmann::json& object) {
    try {
        // nlohmann keeps object keys sorted, which the payload format asks for.
        return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return "{}";  // text that is not UTF-8 cannot be stored as JSON
    }
}

void LogDatabase::enqueueWrite(std::function<void()> work) {
    bool startDrain = false;
    {
        std::lock_guard lock(pendingLock_);
        if (pendingWrites_ >= maxPendingWrites) {
            ++omittedWrites_;
            ++totalOmittedWrites_;
            return;
        }
        ++pendingWrites_;
        waitingWrites_.push_back(std::move(work));
        startDrain = !drainQueued_;
        drainQueued_ = true;
    }
    // One drain on the queue takes every write that waits by the time it runs; writes accepted
    // after it took them queue the next one, so a flush marker queued after a write always
    // runs after that write.
    if (startDrain) queue_->async([this] { drainWrites(); });
}

void LogDatabase::drainWrites() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(pendingLock_);
        batch.swap(waitingWrites_);
        drainQueued_ = false;
    }
    // The writes that waited share one commit: each still runs its own statements, debounce
    // and pruning in order, and sees the ones before it.
    std::optional<platform::SqliteTransaction> transaction;
    if (batch.size() > 1) {
        try {
            transaction.emplace(*db_);
        } catch (const SqliteError& error) {
            printSQLiteError("Write batch begin failed", error);  // the writes commit one by one
        }
    }
    for (auto& work : batch) {
        try {
            work();
        } catch (const std::exception& error) {
            console_.log("LogDatabase", std::string("write failed: ") + error.what());
        }
    }
    if (transaction) {
        try {
            transaction->commit();
        } catch (const SqliteError& error) {
            printSQLiteError("Write batch commit failed", error);
            transaction.reset();
            // What the rollback undid is no longer known row by row.
            storedEvents_.reset();
            oldestStoredSecond_.reset();
        }
    }
    std::int64_t omitted = 0;
    {
        std::lock_guard lock(pendingLock_);
        pendingWrites_ -= static_cast<std::int64_t>(batch.size());
        if (pendingWrites_ == 0) omitted = std::exchange(omittedWrites_, 0);
    }
    if (omitted > 0)
        console_.log("Quillmar diagnostics",
                     "storage backlog omitted " + std::to_string(omitted) + " events; control was not blocked");
}

SqliteStatement& LogDatabase::prepared(const char* sql) {
    auto found = statements_.find(sql);
    if (found == statements_.end()) found = statements_.emplace(sql, db_->prepare(sql)).first;
    found->second.reset();
    return found->second;
}

void LogDatabase::insertDiagnosticEvent(const EventRecord& event) {
    if (!db_) return;
    if (event.type == DiagnosticEventType::decision && repeatsNewestDecision(event)) return;
    try {
        auto& statement = prepared(kInsertEvent);
        try {
            statement.bind(1, storedText(event.type))
                .bind(2, event.policyId)
                .bind(3, event.trigger)
                .bind(4, event.action)
                .bind(5, event.resultState)
                .bind(6, event.summary)
                .bind(7, event.payload)
                .bind(8, event.time);
            statement.run();
            if (db_->changes() > 0) noteStoredEvent(event.time);
        } catch (const SqliteError& error) {
            printSQLiteError("DiagnosticEvent insert failed", error);
        }
    } catch (const SqliteError& error) {
        printSQLiteError("DiagnosticEvent prepare failed", error);
    }
    pruneDiagnosticEvents(maxDiagnosticEvents, retentionDays);
}

bool LogDatabase::repeatsNewestDecision(const EventRecord& event) {
    const bool steady = isDebouncedResultState(event.resultState);
    if (!(steady || isFoldedResultState(event.resultState)) || !event.policyId || !event.action) return false;
    std::int64_t newestId = 0;
    std::string payload;
    try {
        auto& statement = prepared(kDebounce);
        statement.bind(1, storedText(DiagnosticEventType::decision))
            .bind(2, *event.policyId)
            .bind(3, *event.action)
            .bind(4, event.time);
        if (!statement.step()) return false;
        // Only the newest matching row counts, so a different outcome in between ends the run.
        const bool repeated = statement.text(0) == event.resultState && statement.optionalText(1) == event.trigger &&
                              (steady || statement.text(2) == event.summary);
        newestId = statement.int64(3);
        payload = statement.text(4);
        statement.reset();
        if (!repeated) return false;
        if (steady) return true;
    } catch (const SqliteError& error) {
        printSQLiteError("Decision debounce prepare failed", error);
        return false;
    }
    // A failure that goes on (the fans cannot be handed back while the SMC is gone, every tick)
    // stays one row: the row of its first time counts the repeats and says when the last was.
    auto folded = nlohmann::json::parse(payload, nullptr, false);
    if (!folded.is_object()) return false;
    const auto count = folded.find("repeat_count");
    folded["repeat_count"] = (count != folded.end() && count->is_number_integer() ? count->get<std::int64_t>() : 1) + 1;
    folded["last_repeated_at"] = storedTime(event.time);
    try {
        auto& update = prepared(kFoldRepeat);
        update.bind(1, encodePayload(folded)).bind(2, newestId);
        update.run();
        return db_->changes() > 0;
    } catch (const SqliteError& error) {
        printSQLiteError("Decision repeat update failed", error);
        return false;
    }
}

void LogDatabase::pruneDiagnosticEvents(int maxRows, int retentionDays) {
    bool deleted = false;
    const double now = clock_.nowUnixSeconds();
    if (mayHoldEventsOlderThan(now - retentionDays * kSecondsPerDay)) {
        try {
            auto& statement = prepared(kAgePrune);
            try {
                statement.bind(1, now).bind(2, "-" + std::to_string(retentionDays) + " days");
                statement.run();
                deleted = db_->changes() > 0;
                if (deleted || !storedEvents_) countStoredEvents();
            } catch (const SqliteError& error) {
                printSQLiteError("DiagnosticEvent age prune failed", error);
            }
        } catch (const SqliteError& error) {
            printSQLiteError("DiagnosticEvent age prune prepare failed", error);
        }
    }

    // Within the cap by the known count, nothing is dropped: the rows to keep are all there are.
    if (!storedEvents_ || *storedEvents_ > maxRows) {
        SqliteStatement* countPrune = nullptr;
        try {
            countPrune = &prepared(storedEvents_ ? kOldestPrune : kCountPrune);
        } catch (const SqliteError& error) {
            printSQLiteError("DiagnosticEvent prune prepare failed", error);
            return;
        }
        try {
            const std::int64_t excess = storedEvents_ ? *storedEvents_ - maxRows : 0;
            countPrune->bind(1, storedEvents_ ? excess : std::int64_t{maxRows});
            countPrune->run();
            const int removed = db_->changes();
            deleted = deleted || removed > 0;
            if (storedEvents_ && removed == excess) {
                *storedEvents_ -= excess;
            } else {
                countStoredEvents();
            }
        } catch (const SqliteError& error) {
            printSQLiteError("DiagnosticEvent prune failed", error);
        }
    }
    if (!deleted) return;
    try {
        prepared(kIncrementalVacuum).run();
    } catch (const SqliteError&) {
        // Space is handed back on a later prune; nothing is lost meanwhile.
    }
}

void LogDatabase::countStoredEvents() {
    storedEvents_.reset();
    oldestStoredSecond_.reset();
    try {
        auto& statement = prepared(kStoredEvents);
        if (!statement.step()) return;
        storedEvents_ = statement.int64(0);
        // An empty table holds nothing old; a time that does not read as one leaves the age
        // prune to run every time, as if nothing were known.
        if (statement.isNull(1)) {
            if (*storedEvents_ == 0) oldestStoredSecond_ = std::numeric_limits<std::int64_t>::max();
        } else {
            const auto text = statement.text(1);
            std::int64_t second = 0;
            const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), second);
            if (failure == std::errc() && end == text.data() + text.size()) oldestStoredSecond_ = second;
        }
        statement.reset();
    } catch (const SqliteError&) {
        // Unknown: pruning falls back to its full statements.
    }
}

void LogDatabase::noteStoredEvent(double time) {
    if (storedEvents_) ++*storedEvents_;
    // The stored text is the second of `time` (rounded to the millisecond first), never before
    // the whole second below it.
    if (oldestStoredSecond_)
        oldestStoredSecond_ = std::min(*oldestStoredSecond_, static_cast<std::int64_t>(std::floor(time)) - 1);
}

bool LogDatabase::mayHoldEventsOlderThan(double cutoff) const {
    if (!oldestStoredSecond_) return true;
    // Rows go when their second is below the cutoff's second; one second of margin keeps the
    // skip on the safe side of SQLite's own date arithmetic.
    return *oldestStoredSecond_ <= static_cast<std::int64_t>(std::floor(cutoff)) + 1;
}

bool LogDatabase::flushPendingWrites(double timeoutSeconds) {
    struct Marker {
        std::mutex mutex;
        std::condition_variable reached;
        bool done = false;
    };
    if (queue_->isCurrent()) return false;  // the marker could only run after this call returned
    // Shared with the queued marker, which may still run after a time-out has returned.
    auto marker = std::make_shared<Marker>();
    queue_->async([marker] {
        std::lock_guard lock(marker->mutex);
        marker->done = true;
        marker->reached.notify_all();
    });
    std::unique_lock lock(marker->mutex);
    return marker->reached.wait_for(lock, std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)),
                                    [&] { return marker->done; });
}

std::vector<DiagnosticEvent> LogDatabase::fetchDiagnosticEvents(std::int64_t limit) {
    if (!db_) return {};
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kMaxDiagnosticFetch);
    return fetchEvents("fetchDiagnosticEvents", [&] {
        auto statement = db_->prepare(std::string(kSelectColumns) + kNewestFirst);
        statement.bind(1, clamped);
        return statement;
    });
}

std::vector<DiagnosticEvent> LogDatabase::fetchEvidenceEvents(std::int64_t limit,
                                                              const std::optional<std::string>& policyPrefix) {
    if (!db_) return {};
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kMaxEvidenceFetch);
    const bool byPrefix = policyPrefix && !policyPrefix->empty();
    return fetchEvents("fetchEvidenceEvents", [&] {
        std::string sql =
            std::string(kSelectColumns) + (byPrefix ? kEvidenceWhereByPrefix : kEvidenceWhere) + kNewestFirst;
        auto statement = db_->prepare(sql);
        int index = 1;
        if (byPrefix) statement.bind(index++, likePrefixPattern(*policyPrefix));
        statement.bind(index, clamped);
        return statement;
    });
}

std::vector<DiagnosticEvent> LogDatabase::fetchEvents(const std::string& operation,
                                                      const std::function<SqliteStatement()>& prepare) {
    try {
        return queue_->sync([&]() -> std::vector<DiagnosticEvent> {
            std::optional<SqliteStatement> statement;
            try {
                statement.emplace(prepare());
            } catch (const SqliteError& error) {
                printSQLiteError(operation + " prepare failed", error);
                return {};
            }
            return readEvents(*statement, (operation + " step failed").c_str());
        });
    } catch (const platform::SyncOnSelfError& error) {
        console_.log("LogDatabase", error.what());
        return {};
    }
}

std::vector<DiagnosticEvent> LogDatabase::readEvents(SqliteStatement& statement, const char* failure) {
    std::vector<DiagnosticEvent> events;
    try {
        while (statement.step()) {
            DiagnosticEvent event;
            event.id = statement.int64(0);
            event.type = statement.text(1);
            event.policyId = statement.optionalText(2);
            event.trigger = statement.optionalText(3);
            event.action = statement.optionalText(4);
            event.resultState = statement.text(5);
            event.summary = statement.text(6);
            event.payload = statement.text(7);
            event.synced = !statement.isNull(8) && statement.int64(8) == 1;
            event.createdAt = statement.text(9);
            events.push_back(std::move(event));
        }
    } catch (const SqliteError& error) {
        printSQLiteError(failure, error);
    }
    return events;
}

std::int64_t LogDatabase::totalOmittedWrites() const {
    std::lock_guard lock(pendingLock_);
    return totalOmittedWrites_;
}

void LogDatabase::printSQLiteError(const std::string& message, int code, const std::string& detail) const {
    console_.log("LogDatabase", message + " (code=" + std::to_string(code) + ", path=" + dbPath_.string() +
                                    ", detail=" + detail + ")");
}

void LogDatabase::printSQLiteError(const std::string& message, const SqliteError& error) const {
    printSQLiteError(message, error.code(), error.what());
}

}  // namespace quillmar::store
