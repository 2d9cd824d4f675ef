// Decision events per second through the event log (debounce check, insert and pruning per
// event on the log's own queue, the table at its 2000-row cap) next to raw inserts of the same
// rows into the same schema with the same pragmas: one prepared insert committed per row (the
// anchor), and 200 rows to a commit. The gap is what the log's guarantees cost per event.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "daemon/store/LogDatabase.h"

namespace {

using quillmar::platform::ConsoleLog;
using quillmar::platform::SqliteDatabase;
using quillmar::platform::SqliteTransaction;
using quillmar::platform::SystemClock;
using quillmar::store::LogDatabase;

// Below the log's backlog limit, so no event of a batch is dropped.
constexpr int kBatch = 200;

std::filesystem::path freshDatabasePath(const char* name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmar-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return std::filesystem::path(pattern) / name;
}

const ConsoleLog& quietConsole() {
    static ConsoleLog quiet([](const std::string&) {});
    return quiet;
}

void BM_LogDatabaseDecisionEvents(benchmark::State& state) {
    auto path = freshDatabasePath("incidents.sqlite");
    {
        LogDatabase log(path, nullptr, SystemClock::shared(), quietConsole());
        std::int64_t sequence = 0;
        // At the cap from the start, so every event also prunes one.
        for (int i = 0; i < LogDatabase::maxDiagnosticEvents; i += kBatch) {
            for (int j = 0; j < kBatch; ++j, ++sequence)
                log.recordDecisionEvent("fan.curve", "fill_" + std::to_string(sequence), {{"cpu_temp", 71.5}},
                                        "set_target", "success", "팬 목표를 적용했습니다.");
            log.flushPendingWrites(60.0);
        }
        for (auto _ : state) {
            for (int i = 0; i < kBatch; ++i, ++sequence) {
                // "success" is a debounced state, so every event runs the debounce query; the
                // changing trigger keeps it from being dropped.
                log.recordDecisionEvent("fan.curve", "tick_" + std::to_string(sequence),
                                        {{"cpu_temp", 71.5}, {"fan_rpm", 2400}, {"lease_valid", true}}, "set_target",
                                        "success", "팬 목표를 적용했습니다.");
            }
            if (!log.flushPendingWrites(60.0)) state.SkipWithError("log queue did not drain");
        }
        if (log.totalOmittedWrites() != 0) state.SkipWithError("events were dropped by the backlog limit");
        state.SetItemsProcessed(state.iterations() * kBatch);
    }
    std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_LogDatabaseDecisionEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchors: the same rows through one prepared insert, committed row by row or a batch at
// a time.
enum class Commit { perRow, perBatch };

void rawInserts(benchmark::State& state, Commit commit) {
    auto path = freshDatabasePath("incidents.sqlite");
    { LogDatabase schema(path, nullptr, SystemClock::shared(), quietConsole()); }  // same schema and pragmas
    {
        SqliteDatabase db(path);
        db.execute("PRAGMA synchronous=NORMAL;");
        auto insert = db.prepare(
            "INSERT INTO DiagnosticEvent\n"
            "(Type, PolicyId, Trigger, Action, ResultState, Summary, Payload, Synced, CreatedAt)\n"
            "VALUES (?, ?, ?, ?, ?, ?, ?, 0, datetime(?, 'unixepoch'));");
        const std::string payload = R"({"input_snapshot":{"cpu_temp":71.5,"fan_rpm":2400,"lease_valid":true}})";
        std::int64_t sequence = 0;
        for (auto _ : state) {
            std::optional<SqliteTransaction> transaction;
            if (commit == Commit::perBatch) transaction.emplace(db);
            for (int i = 0; i < kBatch; ++i, ++sequence) {
                insert.reset();
                insert.bind(1, "DecisionEvent")
                    .bind(2, "fan.curve")
                    .bind(3, "tick_" + std::to_string(sequence))
                    .bind(4, "set_target")
                    .bind(5, "success")
                    .bind(6, "팬 목표를 적용했습니다.")
                    .bind(7, payload)
                    .bind(8, SystemClock::shared().nowUnixSeconds());
                insert.run();
            }
            if (transaction) transaction->commit();
        }
        state.SetItemsProcessed(state.iterations() * kBatch);
    }
    std::filesystem::remove_all(path.parent_path());
}

void BM_RawSingleRowInserts(benchmark::State& state) {
    rawInserts(state, Commit::perRow);
}
BENCHMARK(BM_RawSingleRowInserts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawBatchedInserts(benchmark::State& state) {
    rawInserts(state, Commit::perBatch);
}
BENCHMARK(BM_RawBatchedInserts)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then the two rates side by side as one ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end() && !run.error_occurred) rates_[run.run_name.function_name] = rate->second;
        }
    }

    void printRatio() const {
        auto log = rates_.find("BM_LogDatabaseDecisionEvents");
        if (log == rates_.end()) return;
        std::printf("\ndecision events/s through the log (debouncing and pruning on): %.0f\n", log->second.value);
        for (const auto& [name, label] : {std::pair{"BM_RawSingleRowInserts", "raw inserts/s, a commit per row"},
                                          std::pair{"BM_RawBatchedInserts", "raw inserts/s, 200 rows a commit"}}) {
            auto raw = rates_.find(name);
            if (raw == rates_.end() || raw->second <= 0) continue;
            std::printf("%-34s %.0f   log / raw: %.3f\n", label, raw->second.value,
                        log->second.value / raw->second.value);
        }
    }

private:
    std::map<std::string, benchmark::Counter> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    benchmark::Shutdown();
    return 0;
}
