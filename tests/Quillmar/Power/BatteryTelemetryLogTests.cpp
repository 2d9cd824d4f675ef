#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Quillmar/Power/BatteryTelemetryLog.h"
#include "Quillmar/Power/JsonLinesFile.h"
#include "platform/core/InternetDate.h"
#include "platform/core/ManualQueue.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using power::BatteryTelemetryLog;
using power::BatteryTelemetryRecord;
using std::chrono::seconds;
using WallTime = platform::Clock::WallTime;

std::string golden(const std::string& name) {
    std::ifstream in(std::filesystem::path(QUILLMAR_POWER_GOLDEN_DIR) / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// 2026-01-01T12:00:00Z
constexpr std::int64_t kNoon = 1'767'268'800;

class TelemetryLog : public ::testing::Test {
protected:
    std::string logText() const { return dir.read("Quillmar/battery-telemetry.jsonl"); }
    long lineCount() const {
        const std::string text = logText();
        return std::count(text.begin(), text.end(), '\n');
    }
    void writeLog(const std::string& text) const { dir.write("Quillmar/battery-telemetry.jsonl", text); }
    void writeStudy(const std::string& text) const { dir.write("Quillmar/only-power-cycle-study/samples.jsonl", text); }
    std::vector<BatteryTelemetryRecord> append(std::int64_t percent, std::optional<double> temperature, bool charging) {
        return log.appendAndLoadRecent(percent, temperature, charging);
    }

    TempDir dir;
    platform::ManualClock clock{WallTime(seconds(kNoon))};
    platform::ManualQueue queue{std::string(BatteryTelemetryLog::queueLabel), clock};
    BatteryTelemetryLog log{
        {dir / "Quillmar/battery-telemetry.jsonl", dir / "Quillmar/only-power-cycle-study/samples.jsonl"},
        clock,
        queue};
};

TEST_F(TelemetryLog, TheFirstSampleStartsTheFile) {
    const auto records = append(81, 30.25, false);
    EXPECT_EQ(logText(),
              "{\"timestamp\":\"2026-01-01T12:00:00Z\",\"percent\":81,\"temperature\":30.25,"
              "\"isCharging\":false}\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (BatteryTelemetryRecord{WallTime(seconds(kNoon)), 81, 30.25, false}));
    EXPECT_EQ(records[0].id(), static_cast<double>(kNoon));
}

// A sample is appended as one line: the file keeps what it held, damaged lines and old samples
// included, until those outweigh the history (and are more than a few). Then it is rewritten
// with the last 13 hours alone.
TEST_F(TelemetryLog, AppendsALineAndRewritesOnlyOnceStaleLinesOutweighTheHistory) {
    writeLog(golden("battery-telemetry-input.jsonl"));
    // Reading drops what does not decode and keeps the rest, also beside a line that is not UTF-8.
    const auto before = log.loadRecent(13);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0].timestamp, WallTime(seconds(kNoon - 45'000)));
    EXPECT_EQ(before[1].temperature, std::nullopt);
    EXPECT_EQ(logText(), golden("battery-telemetry-input.jsonl"));  // reading writes nothing

    const auto recent = append(120, 31.0, true);
    // The input's last line was never ended: it is ended first, and stays a damaged line.
    EXPECT_EQ(logText(), golden("battery-telemetry-input.jsonl") + "\n" +
                             "{\"timestamp\":\"2026-01-01T12:00:00Z\",\"percent\":100,\"temperature\":31.0,"
                             "\"isCharging\":true}\n");
    // The 12.5-hour-old record stays in the file but is older than the 12 hours handed back.
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].percent, 70);
    EXPECT_EQ(recent[2], (BatteryTelemetryRecord{WallTime(seconds(kNoon)), 100, 31.0, true}));

    // An hour of samples, each appended; then, a day later, all of them and the damaged lines
    // are stale, more of them than the history holds: the next sample rewrites the file with
    // the history alone.
    for (int minute = 1; minute <= 70; ++minute) {
        clock.advance(seconds(60));
        append(50 + minute % 2, 30.0, false);
    }
    EXPECT_NE(logText().find("not json at all"), std::string::npos) << "rewritten while the history outweighed it";
    EXPECT_EQ(lineCount(), 14 + 70);
    clock.advance(seconds(24 * 3600));
    append(55, 30.0, false);
    EXPECT_EQ(logText(),
              "{\"timestamp\":\"2026-01-02T13:10:00Z\",\"percent\":55,\"temperature\":30.0,"
              "\"isCharging\":false}\n");
    EXPECT_EQ(log.loadRecent(13).size(), 1u);
}

// Only what was added since the last read is read: another writer's lines reach the history,
// and a line that was read once is not read again, however it changes in place. A file put in
// its place, or cut shorter, is read again whole.
TEST_F(TelemetryLog, ReadsOnlyWhatWasAddedSinceItsLastRead) {
    const std::string first = "{\"timestamp\":\"2026-01-01T11:00:00Z\",\"percent\":60,\"isCharging\":false}\n";
    const std::string second = "{\"timestamp\":\"2026-01-01T11:30:00Z\",\"percent\":65,\"isCharging\":true}\n";
    writeLog(first);
    ASSERT_EQ(log.loadRecent(12).size(), 1u);
    {
        // Another writer: the first line spoiled in place (same length), a second one added.
        std::fstream file(dir / "Quillmar/battery-telemetry.jsonl", std::ios::in | std::ios::out | std::ios::binary);
        file.write(std::string(first.size() - 1, 'x').data(), static_cast<std::streamsize>(first.size() - 1));
        file.seekp(0, std::ios::end);
        file << second.substr(0, 20);  // half a line: not read until it is ended
    }
    EXPECT_EQ(log.loadRecent(12).size(), 1u);
    std::ofstream(dir / "Quillmar/battery-telemetry.jsonl", std::ios::app | std::ios::binary) << second.substr(20);
    auto records = log.loadRecent(12);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].percent, 60);  // read before it was spoiled
    EXPECT_EQ(records[1].percent, 65);

    // Put in its place (a new file renamed over it): read whole, the spoiled line skipped.
    const auto replacement = dir / "Quillmar/replacement.jsonl";
    std::ofstream(replacement, std::ios::binary) << second;
    std::filesystem::rename(replacement, dir / "Quillmar/battery-telemetry.jsonl");
    records = log.loadRecent(12);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].percent, 65);

    // Cut shorter in place: read whole again.
    writeLog(first.substr(0, 10));
    EXPECT_TRUE(log.loadRecent(12).empty());
    writeLog(first);
    records = log.loadRecent(12);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].percent, 60);

    // Gone: nothing.
    std::filesystem::remove(dir / "Quillmar/battery-telemetry.jsonl");
    EXPECT_TRUE(log.loadRecent(12).empty());
}

TEST_F(TelemetryLog, MergesTheStudySamplesIntoWhatItHandsBack) {
    writeLog(golden("battery-telemetry-pruned.jsonl"));
    writeStudy(golden("only-power-study-for-history.jsonl"));
    clock.advance(seconds(10));
    const auto records = log.loadRecent(12);
    struct Expected {
        double id;
        std::int64_t percent;
        std::optional<double> temperature;
        bool charging;
    };
    const Expected expected[] = {
        {kNoon - 6 * 3600 + 0.0, 70, std::nullopt, true},   // logged
        {kNoon - 2 * 3600 + 0.0, 72, std::nullopt, false},  // study; its unknown keys are ignored
        {kNoon - 3600 + 0.0, 100, std::nullopt, false},     // study, 105 % clamped, charging absent
        {kNoon - 60 + 0.7, 79, std::nullopt, false},        // study replaces the log's record of its second
        {kNoon + 0.0, 100, 31.0, true},                     // logged
    };
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(records[i].id(), expected[i].id, 1e-6);
        EXPECT_EQ(records[i].percent, expected[i].percent);
        EXPECT_EQ(records[i].temperature, expected[i].temperature);
        EXPECT_EQ(records[i].isCharging, expected[i].charging);
    }
    EXPECT_EQ(logText(), golden("battery-telemetry-pruned.jsonl"));  // the log file is untouched
}

// The last 12 hours are kept between readings: one with nothing new hands on the very records
// of the last, one where time moved on or lines came steps over what left and merges on what
// came, without moving the records already handed on; and whatever happens, what is handed on
// is what merging both files whole gives.
TEST_F(TelemetryLog, KeepsTheWindowBetweenReadingsAndHandsItOnWithoutACopy) {
    const auto line = [](std::int64_t at, std::int64_t percent) {
        const auto stamp = platform::InternetDate::format(WallTime(seconds(at)));
        return "{\"timestamp\":\"" + stamp + "\",\"percent\":" + std::to_string(percent) + ",\"isCharging\":false}\n";
    };
    const auto appendLines = [&](const std::string& text) {
        std::ofstream(dir / "Quillmar/battery-telemetry.jsonl", std::ios::app | std::ios::binary) << text;
    };
    const auto handedOn = [&] {
        const auto records = log.loadRecentShared();
        EXPECT_EQ(records.copy(), log.loadRecent(BatteryTelemetryLog::recentHours));
        return records;
    };
    std::string text;
    for (std::int64_t at = kNoon - 12 * 3600 + 5; at <= kNoon; at += 600) text += line(at, 50 + at % 40);
    writeLog(text);
    const auto first = handedOn();
    ASSERT_EQ(first.size(), 72u);

    const auto again = handedOn();
    EXPECT_EQ(again, first) << "nothing new: the same records";
    EXPECT_EQ(again.get().data(), first.get().data());

    clock.advance(seconds(10));
    const auto later = handedOn();
    EXPECT_EQ(later.size(), 71u);
    EXPECT_EQ(later.get().data(), first.get().data() + 1) << "the oldest is stepped over, nothing copied";
    EXPECT_NE(later, first);

    appendLines(line(kNoon + 5, 61) + line(kNoon + 8, 62));
    const auto grown = handedOn();
    ASSERT_EQ(grown.size(), 73u);
    EXPECT_EQ(grown.get().data(), later.get().data()) << "new lines are merged on, the old ones stay put";
    EXPECT_EQ(grown.get().back().percent, 62);
    EXPECT_EQ(later.get().back().timestamp, WallTime(seconds(kNoon - 595))) << "what was handed on is unchanged";

    // A study sample in the newest second replaces the logged record there.
    writeStudy("{\"epoch_seconds\":" + std::to_string(kNoon + 8) + ".5,\"state_of_charge_percent\":90}\n");
    EXPECT_EQ(handedOn().get().back().percent, 90);

    // Many more readings than the buffer has room for, with the clock set back on the way.
    for (std::int64_t at = kNoon + 20; at < kNoon + 3000; at += 7) appendLines(line(at, at % 100));
    clock.advance(seconds(3000));
    EXPECT_EQ(handedOn().get().back().timestamp, WallTime(seconds(kNoon + 2995)));
    clock.advance(-seconds(2000));
    handedOn();
}

TEST_F(TelemetryLog, WritesALineWhenTimeHasPassedOrAValueChanged) {
    struct Case {
        const char* what;
        int after;  // seconds
        std::int64_t percent;
        std::optional<double> temperature;
        bool charging;
        bool appended;
    };
    const Case cases[] = {
        {"nothing changed", 10, 80, 30.0, false, false}, {"0.3 degrees", 10, 80, 30.3, false, false},
        {"0.5 degrees", 10, 80, 30.5, false, true},      {"one percent", 10, 81, 30.0, false, true},
        {"charging", 10, 80, 30.0, true, true},          {"temperature gone", 10, 80, std::nullopt, false, true},
        {"54 seconds", 54, 80, 30.0, false, false},      {"55 seconds", 55, 80, 30.0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "Quillmar/battery-telemetry.jsonl");
        append(80, 30.0, false);
        clock.advance(seconds(c.after));
        const auto records = append(c.percent, c.temperature, c.charging);
        EXPECT_EQ(lineCount(), c.appended ? 2 : 1);
        EXPECT_EQ(records.back().timestamp, clock.now() - (c.appended ? seconds(0) : seconds(c.after)));
    }
    EXPECT_TRUE(BatteryTelemetryLog::shouldAppend({WallTime(seconds(100)), 80, std::nullopt, false},
                                                  {{WallTime(seconds(100)), 80, 30.0, false}}));
}

TEST_F(TelemetryLog, ClampsThePercent) {
    append(-5, std::nullopt, false);
    clock.advance(seconds(60));
    const auto records = append(120, std::nullopt, false);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].percent, 0);
    EXPECT_EQ(records[1].percent, 100);
}

TEST_F(TelemetryLog, AClockSetBackAppendsOnlyOnAChangeAndReadsStaySorted) {
    append(80, 30.0, false);
    clock.setNow(WallTime(seconds(kNoon - 120)));
    append(80, 30.0, false);  // older, unchanged: a negative interval is not "later"
    EXPECT_EQ(lineCount(), 1);
    const auto records = append(79, 30.0, false);
    const std::string text = logText();
    EXPECT_LT(text.find("12:00:00Z"), text.find("11:58:00Z"));  // written after the newer one
    ASSERT_EQ(records.size(), 2u);
    EXPECT_LT(records[0].timestamp, records[1].timestamp);
    EXPECT_EQ(records[0].percent, 79);
}

TEST_F(TelemetryLog, AHistoryThatCannotBeReadIsKeptAsideNotOverwritten) {
    std::filesystem::create_directories(dir / "Quillmar");
    // A pipe where the file should be: not read (it would block), and not destroyed.
    ASSERT_EQ(::mkfifo((dir / "Quillmar/battery-telemetry.jsonl").c_str(), 0600), 0);
    EXPECT_TRUE(log.loadRecent(12).empty());
    const auto records = append(70, std::nullopt, true);
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(lineCount(), 1);
    std::size_t keptAside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "Quillmar"))
        if (entry.path().filename().string().starts_with("battery-telemetry.jsonl.unreadable-")) ++keptAside;
    EXPECT_EQ(keptAside, 1u);
}

TEST_F(TelemetryLog, TheInterfaceGetsItsRecordsWithoutWaitingForTheFile) {
    platform::ManualQueue mainQueue{"main", clock};
    std::optional<std::vector<BatteryTelemetryRecord>> received;
    log.appendAndLoadRecentAsync(64, 29.0, false, mainQueue, [&](const auto& records) { received = records; });
    EXPECT_FALSE(received);
    EXPECT_FALSE(std::filesystem::exists(dir / "Quillmar/battery-telemetry.jsonl"));
    queue.runUntilIdle();
    mainQueue.runUntilIdle();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->size(), 1u);

    received.reset();
    log.loadRecentAsync(12, mainQueue, [&](const auto& records) { received = records; });
    queue.runUntilIdle();
    mainQueue.runUntilIdle();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->at(0).percent, 64);
}

TEST(JsonLines, ReadsTheNewestEndOfAnOversizedFileAndSkipsOverlongLines) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 20; ++i) text += "{\"n\":" + std::to_string(i) + "}\n";
    text += "{\"long\":\"" + std::string(100, 'x') + "\"}\n";
    text += "{\"n\":20}\n";
    const auto path = dir.write("lines.jsonl", text);
    const auto contents = power::JsonLinesFile::read(path, {.maxBytes = 200, .maxLineBytes = 40});
    ASSERT_EQ(contents.status, power::JsonLinesFile::Status::read);
    ASSERT_GE(contents.values.size(), 2u);
    EXPECT_GT(contents.values.front().value("n", 0), 0);  // only the newest end was read
    EXPECT_EQ(contents.values.back(), nlohmann::json({{"n", 20}}));
    for (const auto& value : contents.values) EXPECT_TRUE(value.contains("n")) << value.dump();
    EXPECT_EQ(contents.skippedLines, 1u);  // the long line; the one the cut fell into is not counted

    EXPECT_EQ(power::JsonLinesFile::read(dir / "absent.jsonl").status, power::JsonLinesFile::Status::missing);
    EXPECT_EQ(power::JsonLinesFile::read(dir.path()).status, power::JsonLinesFile::Status::unreadable);
}

}  // namespace
}  // namespace quillmar::testing
