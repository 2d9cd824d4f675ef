/*
 * Tests how the log stores, merges, limits and returns events, and how it behaves when its folder
 * or its process fails. Most tests use a fixture whose queue runs by hand: recording calls pile up
 * as one pending drain, and either draining the queue or fetching events makes them land in the
 * database. Time moves only when a test advances the clock, which makes merge windows and age
 * limits exact. Some checks open a second SQLite connection to see what was really committed. The
 * last tests pass no queue and use the system clock, so they wait with a flush instead.
 */
#include "daemon/store/LogDatabase.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/core/ManualQueue.h"
#include "tests/support/ChangingChild.h"
#include "tests/support/TempDir.h"

namespace quillmar::store {
namespace {

using namespace std::chrono_literals;
using platform::CapturedLog;
using platform::ManualClock;
using platform::ManualQueue;
using platform::SqliteDatabase;
using testing::TempDir;

std::vector<std::string> policyIds(const std::vector<DiagnosticEvent>& events) {
    std::vector<std::string> ids;
    // An absent policy id gets a visible marker, so it cannot be confused with an empty one in a
    // comparison.
    for (const auto& event : events) ids.push_back(event.policyId.value_or("<null>"));
    return ids;
}

// Runs the log's writes only when the test drains the queue, so backlog, timing and
// debounce rules are checked without threads or sleeps.
class LogDatabaseTest : public ::testing::Test {
protected:
    LogDatabaseTest() {
        auto queue = std::make_unique<ManualQueue>("com.quillmar.logdb", clock);
        // The log takes ownership of the queue, so this pointer is valid only until the log is
        // destroyed.
        queue_ = queue.get();
        // The "logs" folder does not exist yet, so opening the log also has to create it.
        log = std::make_unique<LogDatabase>(dir / "logs" / "incidents.sqlite", std::move(queue), clock, console.log());
    }

    void decide(const std::string& policy, const std::string& trigger, const std::string& result,
                const std::string& action = "apply") {
        // Unlike a fetch, this leaves the write waiting in the queue. The snapshot and summary are
        // the same for each call, so two calls differ only in the arguments given here and in the
        // time.
        log->recordDecisionEvent(policy, trigger, nlohmann::json::object(), action, result, "summary");
    }

    std::size_t count(const std::string& table) {
        // A separate connection sees committed rows only, so a caller must drain the queue or
        // fetch before counting.
        SqliteDatabase raw(log->dbPath(), false);
        // SQL cannot bind a table name as a parameter, so it is joined into the text. Pass fixed
        // names only.
        auto statement = raw.prepare("SELECT COUNT(*) FROM " + table + ";");
        statement.step();
        return static_cast<std::size_t>(statement.int64(0));
    }

    // The log is declared last and therefore destroyed first, while the clock, console and folder
    // it refers to still exist.
    TempDir dir;
    ManualClock clock;
    CapturedLog console;
    ManualQueue* queue_ = nullptr;
    std::unique_ptr<LogDatabase> log;
};

TEST_F(LogDatabaseTest, CreatesFolderAndIncrementalVacuumDatabase) {
    EXPECT_TRUE(log->isOpen());
    EXPECT_TRUE(console.contains("LogDatabase: Tables ready."));
    // Both settings are stored in the database file, so a second connection can read what the log
    // chose.
    SqliteDatabase raw(log->dbPath(), false);
    auto mode = raw.prepare("PRAGMA auto_vacuum;");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.int64(0), 2);  // incremental
    auto journal = raw.prepare("PRAGMA journal_mode;");
    ASSERT_TRUE(journal.step());
    EXPECT_EQ(journal.text(0), "wal");
}

TEST_F(LogDatabaseTest, DebouncesOnlyIdenticalSteadyDecisionsWithinTenMinutes) {
    struct Step {
        std::string trigger;
        std::string result;
        // The clock moves by this much before the step is recorded, not after it.
        std::chrono::minutes after{0};
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::size_t stored;
    };
    // Steady outcomes merge into the newest row of their policy when trigger, action and result
    // agree. The window runs from the stored row and not from the last repeat: in the last case
    // "off" is stored at 0 minutes, merged at 6 and stored again at 12, giving two rows. With
    // "failed" in between, the second "active" no longer matches the newest row, so three remain.
    const Case cases[] = {
        {"same success twice", {{"t", "success"}, {"t", "success"}}, 1},
        {"same failure twice: counted in one row", {{"t", "failed"}, {"t", "failed"}}, 1},
        {"failure under another trigger", {{"t", "failed"}, {"u", "failed"}}, 2},
        {"failure eleven minutes later", {{"t", "partial"}, {"t", "partial", 11min}}, 2},
        {"pending is always stored", {{"t", "pending"}, {"t", "pending"}}, 2},
        {"queued events are each their own", {{"t", "queued"}, {"t", "queued"}}, 2},
        {"different trigger", {{"t", "success"}, {"u", "success"}}, 2},
        {"eleven minutes later", {{"t", "idle"}, {"t", "idle", 11min}}, 2},
        {"nine minutes later", {{"t", "target_reached"}, {"t", "target_reached", 9min}}, 1},
        {"another outcome in between", {{"t", "active"}, {"t", "failed"}, {"t", "active"}}, 3},
        {"run restarts from the newest stored", {{"t", "off"}, {"t", "off", 6min}, {"t", "off", 6min}}, 2},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A policy per case keeps the cases from merging with each other. The ".policy" ending
        // also keeps the prefix search apart: "case1.policy" does not match "case10.policy".
        const std::string policy = "case" + std::to_string(index++) + ".policy";
        for (const auto& step : c.steps) {
            clock.advance(step.after);
            decide(policy, step.trigger, step.result);
        }
        EXPECT_EQ(log->fetchEvidenceEvents(100, policy).size(), c.stored) << c.name;
    }
    // The same outcome under another action is another decision.
    decide("fan.curve", "t", "success", "set_auto");
    // Differs from the line above in its action alone, at the same instant, and must still get its
    // own row.
    decide("fan.curve", "t", "success", "set_manual");
    EXPECT_EQ(log->fetchEvidenceEvents(100, "fan.curve").size(), 2u);
}

// While the SMC is gone every tick fails the same way: the log keeps one row per change of
// state, each counting its repeats, instead of growing by rows a second.
TEST_F(LogDatabaseTest, ARepeatedFailureIsOneRowWithItsCount) {
    const auto failTick = [&] {
        decide("fan.restore_auto", "fan_policy_disabled", "partial", "apply_fan_targets");
        decide("fan.restore_auto", "fan_policy_disabled", "partial", "apply_fan_targets");
        decide("interlock.IL-08", "policy_tick", "engaged", "fan_blind_mode");
        clock.advance(1s);
    };
    // 60 ticks of three writes make 180 waiting writes, below the backlog limit of 256, so none is
    // dropped before the fetch.
    for (int second = 0; second < 60; ++second) failTick();
    auto events = log->fetchEvidenceEvents(100, std::nullopt);
    ASSERT_EQ(events.size(), 2u);
    const auto payloadOf = [](const DiagnosticEvent& event) { return nlohmann::json::parse(event.payload); };
    // Newest first goes by insertion, and the interlock row was inserted after the fan row. Later
    // repeats update a row without moving it.
    EXPECT_EQ(*events[0].policyId, "interlock.IL-08");
    EXPECT_EQ(payloadOf(events[0])["repeat_count"], 60);
    // The fan decision is recorded twice per tick, so 60 ticks count to 120.
    EXPECT_EQ(payloadOf(events[1])["repeat_count"], 120);
    // The row keeps its first time and its recorded input; the last repeat is named beside them.
    EXPECT_EQ(payloadOf(events[0])["input_snapshot"], nlohmann::json::object());
    EXPECT_EQ(events[0].createdAt, "2023-11-14 22:13:20");
    // The 60th tick is recorded 59 seconds after the first: 22:13:20 plus 59 seconds is 22:14:19.
    EXPECT_EQ(payloadOf(events[0])["last_repeated_at"], "2023-11-14 22:14:19");

    // The fans came back; a later loss of the SMC is a new episode with a row of its own.
    decide("fan.restore_auto", "fan_policy_disabled", "success", "apply_fan_targets");
    failTick();
    events = log->fetchEvidenceEvents(100, "fan.restore_auto");
    ASSERT_EQ(events.size(), 3u);
    // The success row is now the newest of this policy, so the next failure starts a new row, and
    // its second call in the same tick raises the count to 2.
    EXPECT_EQ(payloadOf(events[0])["repeat_count"], 2);
    EXPECT_EQ(events[1].resultState, "success");
    // A row that was never repeated has no count at all, so a reader must treat a missing key as a
    // single occurrence.
    EXPECT_EQ(payloadOf(events[1]).count("repeat_count"), 0u);
}

TEST_F(LogDatabaseTest, ReadsBackEventsWithTheDocumentedFields) {
    log->recordDecisionEvent("battery.charge_limit", "limit_reached", {{"percent", 80}, {"adapter", true}}, "hold",
                             "engaged", "충전을 멈췄습니다.");
    log->recordRestoreEvent("lease expired", {"fans", "charging"}, "partial", {"charging"}, "restored");
    // An input snapshot that is not a JSON object is dropped, and the event is still stored with
    // the payload "{}".
    log->recordDecisionEvent("broken.snapshot", "t", nlohmann::json::array({1, 2}), "a", "recorded", "s");

    auto events = log->fetchDiagnosticEvents(50);
    ASSERT_EQ(events.size(), 3u);
    // Keys come out sorted, so "adapter" precedes "percent" although it was passed second.
    EXPECT_EQ(events[2].payload, R"({"input_snapshot":{"adapter":true,"percent":80}})");
    EXPECT_EQ(events[0].payload, "{}");

    auto restore = events[1].toDictionary();
    std::set<std::string> keys;
    for (const auto& [key, value] : restore.items()) keys.insert(key);
    // The full set of keys is compared, so an added, renamed or removed field fails here.
    EXPECT_EQ(keys, (std::set<std::string>{"id", "type", "policy_id", "trigger", "action", "result_state", "summary",
                                           "payload", "synced", "created_at"}));
    EXPECT_EQ(restore["type"], "RestoreEvent");
    EXPECT_EQ(restore["policy_id"], "runtime.reset_to_vanilla");
    EXPECT_EQ(restore["action"], "reset_to_vanilla");
    EXPECT_EQ(restore["trigger"], "lease expired");
    EXPECT_EQ(restore["result_state"], "partial");
    EXPECT_EQ(restore["synced"], false);
    // The payload stays a string of JSON text and is not expanded into a nested object. Readers
    // have to parse it themselves.
    EXPECT_EQ(
        restore["payload"],
        R"({"attempted_resets":["fans","charging"],"reason":"lease expired","remaining_runtime_controls":["charging"]})");
    // The manual clock starts at 1'700'000'000 s.
    EXPECT_EQ(restore["created_at"], "2023-11-14 22:13:20");
    // The clock did not move, so the three events share one timestamp and the id is what shows
    // their order.
    EXPECT_GT(events[0].id, events[1].id);

    DiagnosticEvent nulls;
    auto dictionary = nulls.toDictionary();
    // Absent optional fields remain in the dictionary as null, which keeps the set of keys the
    // same for each event.
    EXPECT_TRUE(dictionary["policy_id"].is_null());
    EXPECT_TRUE(dictionary["trigger"].is_null());
    EXPECT_TRUE(dictionary["action"].is_null());
}

TEST_F(LogDatabaseTest, EvidenceLeavesOutExportEventsAndLimitsAreClamped) {
    decide("fan.restore_auto", "t", "pending");
    decide("fan.restore_auto", "u", "pending");
    // Besides checking the count, this fetch writes the two waiting events first, so the row
    // inserted by SQL below gets the highest id.
    ASSERT_EQ(log->fetchDiagnosticEvents(10).size(), 2u);
    {
        SqliteDatabase raw(log->dbPath(), false);
        raw.execute(
            "INSERT INTO DiagnosticEvent (Type, PolicyId, ResultState, Summary, Payload) "
            "VALUES ('DiagnosticExportEvent', 'diagnostic.export', 'success', 's', '{}');");
    }
    EXPECT_EQ(log->fetchDiagnosticEvents(10).front().type, "DiagnosticExportEvent");
    for (const auto& event : log->fetchEvidenceEvents(10, std::nullopt)) EXPECT_NE(event.type, "DiagnosticExportEvent");
    EXPECT_EQ(log->fetchEvidenceEvents(10, std::string()).size(), 2u);  // empty prefix = no prefix
    // Limits below one are raised to one, so zero or a negative number returns the newest event
    // rather than none or all of them.
    EXPECT_EQ(log->fetchDiagnosticEvents(0).size(), 1u);
    EXPECT_EQ(log->fetchEvidenceEvents(-5, std::nullopt).size(), 1u);
}

TEST_F(LogDatabaseTest, PolicyPrefixMatchesLiterallyIgnoringAsciiCase) {
    for (const char* policy : {"battery.charge_limit", "battery.safety_drain", "fan.restore_auto", "fan_x.literal",
                               "batteryXcharge", "100%_boost.cpu", "1000_boost.cpu", "odd\\path"})
        decide(policy, "t", "pending");

    struct Case {
        std::string prefix;
        std::vector<std::string> expected;  // newest first
    };
    // The characters %, _ and backslash have a meaning in LIKE patterns and must count as
    // themselves here. If % were a wildcard, "100%" would also find "1000_boost.cpu", and "fan_"
    // would also find "fan.restore_auto" if _ were one.
    const Case cases[] = {
        {"battery.", {"battery.safety_drain", "battery.charge_limit"}},
        {"BATTERY.", {"battery.safety_drain", "battery.charge_limit"}},
        {"fan_", {"fan_x.literal"}},
        {"%", {}},
        {"_", {}},
        {"100%", {"100%_boost.cpu"}},
        {"100%_", {"100%_boost.cpu"}},
        {"odd\\", {"odd\\path"}},
        {"battery.charge_limit'; DROP TABLE DiagnosticEvent; --", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(policyIds(log->fetchEvidenceEvents(100, c.prefix)), c.expected) << c.prefix;
    // All eight rows are still there, so the prefix holding SQL text was treated as data.
    EXPECT_EQ(log->fetchEvidenceEvents(100, std::nullopt).size(), 8u);
}

TEST_F(LogDatabaseTest, KeepsTheNewest2000EventsAndThirtyDays) {
    for (int i = 0; i < 2001; ++i) {
        decide("battery.tick", "t" + std::to_string(i), "pending");
        // At most 200 writes wait between drains, below the limit of 256.
        if (i % 200 == 0) queue_->runUntilIdle();  // stay below the backlog limit
    }
    auto evidence = log->fetchEvidenceEvents(10000, std::nullopt);
    ASSERT_EQ(evidence.size(), 2000u);
    EXPECT_EQ(evidence.front().trigger, "t2000");
    // Events t0 to t2000 are 2001 in number, one above the cap, so t0 is gone and t1 is the oldest
    // left.
    EXPECT_EQ(evidence.back().trigger, "t1");
    // This fetch returns at most 500 events whatever is asked for, while the evidence fetch above
    // returned 2000.
    EXPECT_EQ(log->fetchDiagnosticEvents(10000).size(), 500u);

    // Age is applied along with a new write: the events above are now one minute past 30 days, and
    // recording a fresh one leaves it alone in the log.
    clock.advance(std::chrono::hours(24 * 30) + 1min);
    decide("fan.fresh", "t", "pending");
    EXPECT_EQ(policyIds(log->fetchDiagnosticEvents(500)), std::vector<std::string>{"fan.fresh"});

    // Incident lines are never pruned.
    log->log("INFO", "Boosted fans to max due to inferencing. CPU: 91°C");
    // The fetch is made for its side effect: it gets the waiting incident line written before the
    // count opens its own connection.
    log->fetchDiagnosticEvents(1);
    EXPECT_EQ(count("IncidentLog"), 1u);
}

// Writes that wait together are committed together, but each is pruned right after its insert:
// a decision is compared only with what the log still holds at its turn.
TEST_F(LogDatabaseTest, EachWriteOfABatchSeesTheLogAsPrunedBeforeIt) {
    decide("fan.oldest", "t", "success");
    // Together with the decision above this fills the log to exactly 2000 rows, so the next insert
    // must push one out.
    for (int i = 0; i < 1999; ++i) {
        decide("battery.fill", "t" + std::to_string(i), "pending");
        if (i % 200 == 0) queue_->runUntilIdle();
    }
    // The fetch also empties the queue, so the three writes below form a batch of their own.
    ASSERT_EQ(log->fetchEvidenceEvents(2000, std::nullopt).size(), 2000u);

    // One batch: the first write pushes the oldest decision out, so the second is stored anew.
    decide("battery.fill", "last", "pending");
    decide("fan.oldest", "t", "success");
    // This one repeats the decision just stored, so it is counted in that row and adds none.
    decide("fan.oldest", "t", "success");
    // Waiting writes share one queued drain, so three recordings show up as a single task.
    EXPECT_EQ(queue_->pendingCount(), 1u);
    const auto kept = log->fetchEvidenceEvents(2000, std::nullopt);
    EXPECT_EQ(kept.size(), 2000u);
    EXPECT_EQ(log->fetchEvidenceEvents(10, "fan.oldest").size(), 1u);
    // Two inserts pushed out two rows, first "fan.oldest" and then t0, which leaves t1 as the
    // oldest. Pruning only at the end of the batch would have merged the later decisions into the
    // old row.
    EXPECT_EQ(kept.back().trigger, "t1");
    EXPECT_EQ(count("DiagnosticEvent"), 2000u);
}

TEST_F(LogDatabaseTest, PrunesOldEventsWhenOpenedAgain) {
    decide("battery.old", "t", "pending");
    // Gets the event into the database before the log is closed, so that there is something to
    // prune.
    log->fetchDiagnosticEvents(1);
    // This destroys the queue as well, so queue_ must not be used after it.
    log.reset();
    clock.advance(std::chrono::hours(24 * 31));
    LogDatabase reopened(dir / "logs" / "incidents.sqlite", std::make_unique<ManualQueue>("q", clock), clock,
                         console.log());
    // Nothing is recorded after the reopening, so the event disappears without a new write to
    // trigger the pruning.
    EXPECT_TRUE(reopened.fetchDiagnosticEvents(10).empty());
}

mode_t permissions(const std::filesystem::path& path) {
    struct stat info {};
    // A failed lstat returns a value that cannot equal 0600, so a missing file fails the check.
    // Links are not followed, so the entry itself is examined.
    if (::lstat(path.c_str(), &info) != 0) return 07777;
    return info.st_mode & 07777;
}

// The log holds decision payloads: like every other file of the daemon, only root reads it.
TEST_F(LogDatabaseTest, TheLogAndItsSideFilesArePrivate) {
    decide("battery.a", "t", "pending");
    // The write has to happen first, since SQLite creates the -wal and -shm files when the
    // database is used. They last while a connection is open, and here the fixture's log holds
    // one.
    log->fetchDiagnosticEvents(1);
    const auto db = dir / "logs" / "incidents.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::filesystem::path file = db.string() + suffix;
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_EQ(permissions(file), 0600u) << file;
    }
}

TEST_F(LogDatabaseTest, AWorldReadableLogFromBeforeIsClosedAndKeepsItsEvents) {
    decide("battery.kept", "t", "pending");
    log->fetchDiagnosticEvents(1);
    const auto db = dir / "logs" / "incidents.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        // Loosens all three files, because the log's contents can be in the -wal file as well as
        // in the main one.
        std::filesystem::permissions(db.string() + suffix, std::filesystem::perms(0644));
    }
    // A second connection opens while the first still holds the side files, as a restart
    // after a crash finds them.
    LogDatabase reopened(db, std::make_unique<ManualQueue>("q", clock), clock, console.log());
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(permissions(db.string() + suffix), 0600u) << suffix;
    }
    // Tightening the modes must not replace the files: the event recorded before is still there.
    EXPECT_EQ(policyIds(reopened.fetchDiagnosticEvents(10)), std::vector<std::string>{"battery.kept"});
    reopened.recordDecisionEvent("battery.new", "t", nlohmann::json::object(), "apply", "pending", "summary");
    EXPECT_EQ(reopened.fetchDiagnosticEvents(10).size(), 2u);
}

TEST_F(LogDatabaseTest, StampsTheTimeOfTheRecordingCall) {
    decide("battery.a", "t", "pending");
    clock.advance(5min);  // the write has not run yet
    auto events = log->fetchDiagnosticEvents(1);
    ASSERT_EQ(events.size(), 1u);
    // The stamp belongs to the call and not to the drain five minutes later, so a slow queue does
    // not shift event times.
    EXPECT_EQ(events[0].createdAt, "2023-11-14 22:13:20");
}

TEST_F(LogDatabaseTest, DropsWritesBeyondTheBacklogAndReportsThemOnceDrained) {
    // The backlog holds 256 writes and refuses later ones at once, so 258 calls lose two.
    // "pending" keeps them from being merged.
    for (int i = 0; i < 258; ++i) decide("battery.burst", "t" + std::to_string(i), "pending");
    // The 256 accepted writes wait for one drain, which commits them together.
    EXPECT_EQ(queue_->pendingCount(), 1u);
    EXPECT_EQ(log->totalOmittedWrites(), 2);
    // Nobody runs the manual queue during the wait, so the flush times out and reports that
    // instead of blocking.
    EXPECT_FALSE(log->flushPendingWrites(0.01));  // the queue is still busy

    queue_->runUntilIdle();
    EXPECT_TRUE(console.contains("Quillmar diagnostics: storage backlog omitted 2 events; control was not blocked"));
    EXPECT_EQ(log->fetchEvidenceEvents(2000, "battery.burst").size(), 256u);

    // The backlog is empty again, so 256 of these 257 are accepted and one is lost. The message
    // gives the loss since the last report, 1, while the total goes on from 2 to 3.
    for (int i = 0; i < 257; ++i) decide("fan.burst", "t" + std::to_string(i), "pending");
    queue_->runUntilIdle();
    EXPECT_TRUE(console.contains("storage backlog omitted 1 events"));
    EXPECT_EQ(log->totalOmittedWrites(), 3);
}

TEST(LogDatabase, FlushReturnsOnceEarlierWritesFinished) {
    TempDir dir;
    CapturedLog console;
    // With no queue passed in, the log has to run its writes by itself. The test cannot drain
    // anything and relies on the flush to wait.
    LogDatabase log(dir / "incidents.sqlite", nullptr, platform::SystemClock::shared(), console.log());
    // With nothing waiting, a flush succeeds as well.
    EXPECT_TRUE(log.flushPendingWrites(2.0));
    for (int i = 0; i < 20; ++i)
        log.recordDecisionEvent("battery.x", "t" + std::to_string(i), {{"i", i}}, "a", "pending", "s");
    EXPECT_TRUE(log.flushPendingWrites(30.0));
    // Counting over a second connection shows that the rows were committed when the flush
    // returned, without help from a fetch.
    SqliteDatabase raw(log.dbPath(), false);
    auto statement = raw.prepare("SELECT COUNT(*) FROM DiagnosticEvent;");
    statement.step();
    EXPECT_EQ(statement.int64(0), 20);
}

TEST(LogDatabase, KeepsRunningWhenTheFolderCannotBeCreated) {
    TempDir dir;
    CapturedLog console;
    dir.write("blocker", "a file where a folder should be");
    // A regular file stands where a parent folder would be, so creating the folders must fail,
    // whatever rights the test runs with.
    LogDatabase log(dir / "blocker" / "Quillmar" / "incidents.sqlite", nullptr, platform::SystemClock::shared(),
                    console.log());
    EXPECT_FALSE(log.isOpen());
    auto lines = console.lines();
    // The two failures are reported in the order they happen: the folder first, then the database.
    // The second line is checked only up to the error code, so its value stays open.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("LogDatabase: Directory creation failed for " + (dir / "blocker" / "Quillmar").string()),
              std::string::npos);
    EXPECT_NE(lines[1].find("LogDatabase: Could not open database (code="), std::string::npos);
    // Recording, logging and fetching must all remain callable without a database: writes vanish
    // and reads come back empty, with no exception.
    log.recordDecisionEvent("battery.x", "t", {}, "a", "pending", "s");
    log.log("ERROR", "still running");
    EXPECT_TRUE(log.fetchDiagnosticEvents(10).empty());
    EXPECT_TRUE(log.fetchEvidenceEvents(10, "battery.").empty());
}

// A daemon killed in the middle of logging must leave a database that opens intact, with
// every event written before the kill.
TEST(LogDatabase, SurvivesAKillInTheMiddleOfWriting) {
    TempDir dir;
    const auto path = dir / "incidents.sqlite";
    ASSERT_TRUE(testing::killMidWork([&](const auto& started) {
        // Console lines are discarded here, since the endless loop below would otherwise print
        // without limit.
        platform::ConsoleLog quiet([](const std::string&) {});
        LogDatabase log(path, nullptr, platform::SystemClock::shared(), quiet);
        // 200 events stay below the backlog limit of 256, so none is dropped and the exact count
        // after the kill is meaningful.
        for (int i = 0; i < 200; ++i)
            log.recordDecisionEvent("crash.before", "t" + std::to_string(i), {{"i", i}}, "a", "pending", "s");
        // The flush must come before started(): only events committed by then can be expected
        // after the kill.
        log.flushPendingWrites(60.0);
        started();
        // Incident lines are never pruned, so the events above stay among the newest 2000.
        for (long i = 0;; ++i) {
            log.log("INFO", "during " + std::to_string(i));
            // At most 1000 further events plus the first 200 stay under the 2000 row cap, however
            // long the loop runs.
            if (i < 1000)
                log.recordDecisionEvent("crash.during", "t" + std::to_string(i), {{"i", i}}, "a", "pending", "s");
        }
    }));

    {
        // Checks the file over a plain connection, before the log opens it and could change it.
        // The block closes that connection first.
        SqliteDatabase raw(path, false);
        auto check = raw.prepare("PRAGMA integrity_check;");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.text(0), "ok");
    }
    CapturedLog console;
    LogDatabase reopened(path, nullptr, platform::SystemClock::shared(), console.log());
    EXPECT_EQ(reopened.fetchEvidenceEvents(2000, "crash.before").size(), 200u);
    reopened.recordDecisionEvent("crash.after", "t", {}, "a", "pending", "s");
    // The reopened log must also accept new events, not just show the old ones.
    EXPECT_EQ(reopened.fetchEvidenceEvents(10, "crash.after").size(), 1u);
}

}  // namespace
}  // namespace quillmar::store
