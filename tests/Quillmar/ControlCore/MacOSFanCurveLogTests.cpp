/*
 * Checks the log that records observed fan points as JSON lines, the coding of a single point, and
 * the summary text drawn from many points. The log tests use a temporary folder and a manual
 * clock, and compare the points returned from memory with the lines in the file. The two can
 * differ on purpose: a recording may be appended, cause a full rewrite, or fail to reach the disk
 * while memory keeps it. The summary tests need no file and work on generated points.
 */
#include <gtest/gtest.h>

#include "Quillmar/ControlCore/MacOSFanCurveLog.h"
#include "Quillmar/ControlCore/MacOSFanCurveSummary.h"
#include "platform/core/InternetDate.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using controlcore::MacOSFanCurveLog;
using controlcore::MacOSFanCurveSummary;
using controlcore::ObservedMacOSFanPoint;
using std::chrono::hours;
using std::chrono::seconds;
using WallTime = platform::Clock::WallTime;

// This is 2023-11-14T22:13:20Z, the text that the tests below look for in the file.
const WallTime kStart = WallTime(seconds(1'700'000'000));

// The percentage follows from the speeds: 2100 of 5000 RPM gives 42. The maximum must not be zero.
ObservedMacOSFanPoint point(WallTime at, double temperature, std::int64_t rpm, std::int64_t maxRpm = 5000) {
    return {at, temperature, 100.0 * static_cast<double>(rpm) / static_cast<double>(maxRpm), rpm, maxRpm, "TPMP"};
}

// Newlines are counted, so a record that lacks its line ending would not be included.
std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class FanCurveLog : public ::testing::Test {
protected:
    // The age of a point is measured against this clock, so it has to start near the points' own
    // times.
    FanCurveLog() { clock.setNow(kStart); }

    std::string file() const { return dir.read("Quillmar/macos-fan-curve.jsonl"); }
    // Each call gives a log with no points in memory, over the same path.
    std::unique_ptr<MacOSFanCurveLog> open() {
        return std::make_unique<MacOSFanCurveLog>(dir / "Quillmar/macos-fan-curve.jsonl", clock);
    }

    TempDir dir;
    platform::ManualClock clock;
};

TEST_F(FanCurveLog, FirstPointCreatesTheFolderAndTheFile) {
    auto log = open();
    auto recent = log->appendAndLoadRecent(point(kStart, 55.4, 2100));
    ASSERT_EQ(recent.size(), 1u);
    const auto text = file();
    EXPECT_EQ(lineCount(text), 1u);
    EXPECT_NE(text.find("\"timestamp\":\"2023-11-14T22:13:20Z\""), std::string::npos) << text;
}

TEST_F(FanCurveLog, StoresOnlyPointsThatDifferEnough) {
    auto log = open();
    log->appendAndLoadRecent(point(kStart, 50, 2000));
    struct Case {
        const char* name;
        ObservedMacOSFanPoint candidate;
        bool stored;
    };
    // One reason is enough to store a point: 10 seconds passed, 0.5 °C or 50 RPM of change, or
    // another maximum. The pairs 0.4/0.5 and 49/50 sit on either side of the limits. A point 30
    // seconds earlier is refused, so the time difference keeps its sign.
    const Case cases[] = {
        {"5 s later, same values", point(kStart + seconds(5), 50, 2000), false},
        {"3 s later, 0.4 °C warmer", point(kStart + seconds(3), 50.4, 2000), false},
        {"3 s later, 49 RPM faster", point(kStart + seconds(3), 50, 2049), false},
        {"3 s later, 0.5 °C warmer", point(kStart + seconds(3), 50.5, 2000), true},
        {"3 s later, 50 RPM faster", point(kStart + seconds(3), 50, 2050), true},
        {"3 s later, another maximum", point(kStart + seconds(3), 50, 2000, 5200), true},
        {"10 s later, same values", point(kStart + seconds(10), 50, 2000), true},
        {"earlier, same values", point(kStart - seconds(30), 50, 2000), false},
    };
    const auto previous = point(kStart, 50, 2000);
    for (const auto& c : cases) EXPECT_EQ(MacOSFanCurveLog::shouldAppend(c.candidate, previous), c.stored) << c.name;

    // A refused point still returns the recent list, here with only the first point.
    EXPECT_EQ(log->appendAndLoadRecent(point(kStart + seconds(5), 50, 2000)).size(), 1u);
    // The comparison is with the last stored point, 10 seconds back. Measured from the refused one
    // it would be 5 seconds, and this point would be dropped too.
    EXPECT_EQ(log->appendAndLoadRecent(point(kStart + seconds(10), 50, 2000)).size(), 2u);
    EXPECT_EQ(lineCount(file()), 2u);  // appended, not rewritten
}

TEST_F(FanCurveLog, DropsPointsOlderThanSeventyTwoHours) {
    auto log = open();
    log->appendAndLoadRecent(point(kStart, 50, 2000));
    // One second past the limit, so the first point has just become too old.
    const WallTime later = kStart + hours(72) + seconds(1);
    clock.setNow(later);
    auto recent = log->appendAndLoadRecent(point(later, 60, 3000));
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].rpm, 3000);
    EXPECT_EQ(lineCount(file()), 1u);  // more than 600 s later: rewritten from memory
}

TEST_F(FanCurveLog, LoadSkipsDamagedLinesAndOldPointsAndSortsByTime) {
    // The newer point is written first, so the expected order can only come from sorting.
    const auto newer = point(kStart - seconds(60), 52, 2100).toJson().dump();
    const auto older = point(kStart - seconds(120), 51, 2000).toJson().dump();
    const auto stale = point(kStart - hours(100), 50, 1900).toJson().dump();
    // The file mixes two good points with an empty line, text that is not JSON, an object with
    // only a timestamp, and a point 100 hours old; only the two good ones may survive.
    dir.write("Quillmar/macos-fan-curve.jsonl",
              newer + "\n\ngarbage {\n" + older + "\n{\"timestamp\":\"2023-11-14T22:12:20Z\"}\n" + stale + "\n");
    auto recent = open()->loadRecent(72);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].rpm, 2000);
    EXPECT_EQ(recent[1].rpm, 2100);
}

TEST_F(FanCurveLog, UnreadableFileReadsAsEmptyAndRecordingContinuesInMemory) {
    dir.write("Quillmar/macos-fan-curve.jsonl", "\xff\xfe\n");
    auto log = open();
    EXPECT_TRUE(log->loadRecent(72).empty());

    // A folder where the log's folder should be: nothing can be written, memory still counts.
    TempDir other;
    // A plain file takes the folder's name, so the folder cannot be created and no log file can be
    // opened below it.
    other.write("blocked", "a file, not a folder");
    MacOSFanCurveLog blocked(other / "blocked/macos-fan-curve.jsonl", clock);
    blocked.appendAndLoadRecent(point(kStart, 50, 2000));
    EXPECT_EQ(blocked.appendAndLoadRecent(point(kStart + seconds(10), 50, 2000)).size(), 2u);
}

TEST_F(FanCurveLog, LostFileIsRecreatedWholeByTheNextRecording) {
    auto log = open();
    log->appendAndLoadRecent(point(kStart, 50, 2000));
    // The points are 10 seconds apart, so all three qualify for storing and only the missing file
    // affects the outcome.
    std::filesystem::remove(dir / "Quillmar/macos-fan-curve.jsonl");
    log->appendAndLoadRecent(point(kStart + seconds(10), 50, 2000));  // append fails
    EXPECT_FALSE(std::filesystem::exists(dir / "Quillmar/macos-fan-curve.jsonl"));
    log->appendAndLoadRecent(point(kStart + seconds(20), 50, 2000));  // rewrites from memory
    // The rewrite also brings back the second point, whose own append had failed.
    EXPECT_EQ(lineCount(file()), 3u);
}

TEST(ObservedFanPointCoding, KeepsWholeSecondsAndTheOptionalSensor) {
    auto p = point(kStart + std::chrono::milliseconds(900), 48.5, 1800);
    p.dominantSensor.reset();
    const auto json = p.toJson();
    // An absent sensor leaves its key out of the object; it is not written as null.
    EXPECT_FALSE(json.contains("dominantSensor"));
    auto decoded = ObservedMacOSFanPoint::fromJson(json);
    ASSERT_TRUE(decoded);
    // The 900 milliseconds are cut off, not rounded up to the next second.
    EXPECT_EQ(decoded->timestamp, kStart);
    // A timestamp alone is not a point; the measurements are required.
    EXPECT_FALSE(ObservedMacOSFanPoint::fromJson(nlohmann::json{{"timestamp", "2023-11-14T22:13:20Z"}}));
    // 23:13:20 at an offset of +01:00 is 22:13:20 UTC, the same instant as kStart.
    EXPECT_EQ(platform::InternetDate::parse("2023-11-14T23:13:20+01:00"), kStart);
    EXPECT_FALSE(platform::InternetDate::parse("2023-02-30T00:00:00Z"));
}

std::vector<ObservedMacOSFanPoint> samples(int count, double lowT, double highT, std::int64_t lowRpm,
                                           std::int64_t highRpm) {
    std::vector<ObservedMacOSFanPoint> result;
    for (int i = 0; i < count; ++i) {
        // Runs evenly from 0 to 1, with both ends included. A single sample takes the low end,
        // which avoids dividing by zero. For 20 samples from 1000 to 2000 RPM, sample 10 has f =
        // 10/19 and gets 1526 RPM, because the fraction is cut off.
        const double f = count == 1 ? 0 : static_cast<double>(i) / (count - 1);
        result.push_back(point(kStart + seconds(10 * i), lowT + f * (highT - lowT),
                               lowRpm + static_cast<std::int64_t>(f * static_cast<double>(highRpm - lowRpm))));
    }
    return result;
}

TEST(FanCurveSummary, DescribesTheObservedBehaviour) {
    const auto& empty = MacOSFanCurveSummary::empty();
    EXPECT_EQ(empty.sampleCount, 0);
    EXPECT_EQ(empty.temperatureRangeText, "수집 전");
    EXPECT_EQ(empty.rpmRangeText, "수집 전");
    EXPECT_EQ(empty.behaviorText, "순정 모드에서 관측 시작 필요");
    EXPECT_EQ(empty.bandText, "구간 분석 대기");

    struct Case {
        const char* name;
        std::vector<ObservedMacOSFanPoint> samples;
        const char* behaviour;
    };
    // The first two cases lack data: seven samples are too few despite a 40 °C span, and 20
    // samples spanning 2.9 °C are too narrow. The other three differ in slope: 1000 RPM over 5 °C
    // is 200 per degree, over 30 °C about 33, and 100 RPM over 30 °C about 3.
    const Case cases[] = {
        {"seven samples", samples(7, 40, 80, 1000, 4000), "샘플 부족"},
        {"span below 3 °C", samples(20, 50, 52.9, 1000, 4000), "샘플 부족"},
        {"steep ramp", samples(20, 50, 55, 1000, 2000), "급격한 램프형"},
        {"stepped ramp", samples(20, 40, 70, 1000, 2000), "단계적 램프형"},
        {"steady", samples(20, 40, 70, 1500, 1600), "완만한 유지형"},
    };
    for (const auto& c : cases) EXPECT_EQ(MacOSFanCurveSummary(c.samples).behaviorText, c.behaviour) << c.name;

    // Temperatures are rounded to the nearest degree, so 41.5 shows as 42 and 78.4 as 78.
    const MacOSFanCurveSummary summary(samples(20, 41.5, 78.4, 1200, 4800));
    EXPECT_EQ(summary.sampleCount, 20);
    EXPECT_EQ(summary.temperatureRangeText, "42-78°C");
    EXPECT_EQ(summary.rpmRangeText, "1200-4800 RPM");
}

TEST(FanCurveSummary, BandsAndPercentiles) {
    // The points at 65 and 69.9 share a band. Their speeds average 2150.5, shown as 2150, and
    // bands without points are left out.
    EXPECT_EQ(MacOSFanCurveSummary::makeBandText(
                  {point(kStart, 45, 1000), point(kStart, 65, 2100), point(kStart, 69.9, 2201)}),
              "<50: 1000rpm · 60s: 2150rpm");
    EXPECT_EQ(MacOSFanCurveSummary::makeBandText({point(kStart, 100.5, 5000)}), "80+: 5000rpm");
    // Both points lie outside the accepted temperatures, while 100.5 above still fell in the top
    // band. With none left, the text is the same as for an empty summary.
    EXPECT_EQ(MacOSFanCurveSummary::makeBandText({point(kStart, 101, 5000), point(kStart, -1, 1)}), "구간 분석 대기");
    // The result is one of the given values: interpolation would give 2800 here and 1200 in the
    // next check. The input need not be sorted.
    EXPECT_EQ(MacOSFanCurveSummary::percentile({1000, 2000, 3000}, 0.9), 3000);
    EXPECT_EQ(MacOSFanCurveSummary::percentile({3000, 1000, 2000}, 0.1), 1000);
    EXPECT_EQ(MacOSFanCurveSummary::percentile({7}, 0.9), 7);
    EXPECT_FALSE(MacOSFanCurveSummary::percentile({}, 0.5));
}

}  // namespace
}  // namespace quillmar::testing
