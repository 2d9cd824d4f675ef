/*
 * Drives an activity journal of JSON lines through recording, writing, rotation and failure, using
 * real files in a temporary folder. In the fixture tests an event passed to record() waits on a
 * manual queue until runUntilIdle(), and the tests then read the file back as raw text or through
 * UtilityActivityEvent::decode. Queue and log share one manual clock, so time moves only when a
 * test advances it. The last test uses a real serial queue and the system clock instead, to check
 * events arriving from several threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/SerialQueue.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

namespace quillmar::utilities {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Splits on line feeds only. A final line feed adds no empty entry, so "a\n" gives one line, while
// a tail without a line feed still counts as a line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so equality with 0700
// also shows that none of those is set. A failed stat is reported and yields 0 from the zeroed
// struct.
mode_t permissions(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class UtilityActivityLogTest : public ::testing::Test {
protected:
    UtilityActivityLogTest() {
        // The tests name the rights exactly; a narrow umask of the runner must not decide them.
        savedMask_ = ::umask(022);
    }
    // The umask belongs to the whole process, so without this the tests that run later would
    // inherit 022.
    ~UtilityActivityLogTest() override { ::umask(savedMask_); }

    fs::path folder() const { return temp.path() / "Library/Logs/Quillmar/Utilities"; }
    fs::path current() const { return folder() / "utility.jsonl"; }
    fs::path previous() const { return folder() / "utility.previous.jsonl"; }
    std::vector<std::string> lines() const { return linesOf(testing::readFile(current())); }

    mode_t savedMask_;
    testing::TempDir temp;
    platform::ManualClock clock;
    platform::ManualQueue queue{"com.fernhollow.Quillmar.utility-log", clock};
    platform::CapturedLog console;
    // Declared last because its arguments use the members above: folder() needs temp to exist
    // already. Members are destroyed in reverse order, so the log also goes before the queue and
    // clock it was given.
    UtilityActivityLog log{folder(), queue, clock, console.log()};
};

TEST_F(UtilityActivityLogTest, FirstEventMakesAPrivateFolderAndFileOnlyWhenWritten) {
    // The fixture has already built the log here, so this shows that construction alone creates
    // nothing on disk.
    EXPECT_FALSE(fs::exists(temp.path() / "Library"));
    log.record("audio-mic-mute", "request", "started", {{"operation_generation", "1"}});
    EXPECT_FALSE(fs::exists(current())) << "recording returns before anything touches the disk";

    queue.runUntilIdle();
    ASSERT_EQ(lines().size(), 1u);
    // Under the fixture's umask of 022, default creation modes would give 0755 and 0644. Seeing
    // 0700 and 0600 therefore means the log asks for the private modes itself.
    EXPECT_EQ(permissions(folder()), 0700);
    EXPECT_EQ(permissions(current()), 0600);
    EXPECT_EQ(log.writeFailureCount(), 0);
}

TEST_F(UtilityActivityLogTest, AWiderFolderAndFileFromBeforeAreNarrowed) {
    testing::writeFile(current(), "", 0644);
    // Sets the folder's mode outright, so the test starts from a known wide value however the
    // helper created it.
    ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
    log.record("audio", "select", "verified", {});
    queue.runUntilIdle();
    EXPECT_EQ(permissions(folder()), 0700);
    EXPECT_EQ(permissions(current()), 0600);
}

TEST_F(UtilityActivityLogTest, LineHasSortedMembersUtcSecondsAndEscapedSolidus) {
    // The details are given out of alphabetical order on purpose: operation_generation comes first
    // here but second in the expected line.
    log.record("mouse-trackpad-ignore", "toggle", "verified", {{"operation_generation", "1"}, {"enabled", "true"}});
    log.record("storage-explainer", "inspect", "verified", {{"volume", "/Volumes/Back Up"}});
    queue.runUntilIdle();
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0],
              R"({"action":"toggle","details":{"enabled":"true","operation_generation":"1"},)"
              R"("feature":"mouse-trackpad-ignore","result":"verified","timestamp":"2023-11-14T22:13:20Z"})");
    EXPECT_EQ(written[1],
              R"({"action":"inspect","details":{"volume":"\/Volumes\/Back Up"},"feature":"storage-explainer",)"
              R"("result":"verified","timestamp":"2023-11-14T22:13:20Z"})");

    const auto decoded = UtilityActivityEvent::decode(written[1]);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->details.at("volume"), "/Volumes/Back Up");
    // The written timestamp carries whole seconds only, so this equality holds because the manual
    // clock stands on a whole second.
    EXPECT_EQ(decoded->timestamp, clock.now());
}

TEST_F(UtilityActivityLogTest, TheTimeIsTakenWhenRecordedNotWhenWritten) {
    log.record("audio", "volume", "verified", {});
    const auto recordedAt = clock.now();
    // If the stamp were taken when the queue runs, the decoded time would be 90 seconds later than
    // recordedAt.
    clock.advance(90s);
    queue.runUntilIdle();
    EXPECT_EQ(UtilityActivityEvent::decode(lines().at(0))->timestamp, recordedAt);
}

TEST_F(UtilityActivityLogTest, DetailValuesLoseLineFeedsAndAreCutToTheirFirst120Characters) {
    const std::string korean = [] {
        std::string text;
        for (int i = 0; i < 130; ++i) text += "가";
        return text;
    }();
    log.record("finder-new-file", "create", "verified",
               {{"long", std::string(200, 'x')},
                {"lines", "one\ntwo\n" + std::string(130, 'y')},
                {"return", "a\rb"},
                {"wide", korean},
                {"key\nkept", "v"}});
    queue.runUntilIdle();
    const auto event = UtilityActivityEvent::decode(lines().at(0));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->details.at("long"), std::string(120, 'x'));
    // Each line feed becomes one space, so "one two " takes 8 characters and leaves room for 112
    // of the 130 letters, 120 in all.
    EXPECT_EQ(event->details.at("lines"), "one two " + std::string(112, 'y'));
    EXPECT_EQ(event->details.at("return"), "a\rb");
    // The limit counts characters, not bytes. Each syllable takes 3 bytes in UTF-8, so 130 of them
    // are 390 bytes and the kept 120 are 360; a cut at 120 bytes would leave only 40.
    EXPECT_EQ(event->details.at("wide"), korean.substr(0, 120 * 3));
    // Keys are not altered like values. The line feed in this key must be escaped in the file, or
    // the first line would not decode as a whole event.
    EXPECT_EQ(event->details.at("key\nkept"), "v");
}

TEST_F(UtilityActivityLogTest, AFileAtTheLimitIsRotatedBeforeTheNextLineReplacingTheOlderOne) {
    testing::writeFile(previous(), "oldest\n", 0600);
    // With the line feed added below, the file holds exactly maximumBytes, so reaching the limit
    // is enough to rotate.
    const std::string full(UtilityActivityLog::maximumBytes - 1, 'a');
    testing::writeFile(current(), full + "\n", 0600);

    log.record("audio", "priority", "verified", {});
    queue.runUntilIdle();
    EXPECT_EQ(testing::readFile(previous()), full + "\n");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_TRUE(UtilityActivityEvent::decode(lines()[0]));
}

TEST_F(UtilityActivityLogTest, AFileJustBelowTheLimitGrowsByOneLine) {
    // One byte less than in the rotation test: with its line feed the file holds maximumBytes - 1.
    // The size is judged before the write, so the new line is still appended even though it takes
    // the file past the limit.
    const std::string almost(UtilityActivityLog::maximumBytes - 2, 'a');
    testing::writeFile(current(), almost + "\n", 0600);
    log.record("audio", "priority", "verified", {});
    queue.runUntilIdle();
    EXPECT_FALSE(fs::exists(previous()));
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(UtilityActivityEvent::decode(written[1]));
}

TEST_F(UtilityActivityLogTest, ALineTornByACrashKeepsTheNextEventOnItsOwnLine) {
    testing::writeFile(current(),
                       R"({"action":"toggle","details":{}})"
                       "\n"
                       R"({"action":"tog)",
                       0600);
    log.record("mouse-smooth", "toggle", "verified", {{"enabled", "false"}});
    log.record("mouse-smooth", "toggle", "verified", {{"enabled", "true"}});
    queue.runUntilIdle();
    const auto written = lines();
    // One whole line, the torn tail and two events make four. The missing line feed is supplied
    // once, before the first event; a further one before the second would add an empty fifth line.
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[1], R"({"action":"tog)");
    EXPECT_EQ(UtilityActivityEvent::decode(written[2])->details.at("enabled"), "false");
    EXPECT_EQ(UtilityActivityEvent::decode(written[3])->details.at("enabled"), "true");
}

TEST_F(UtilityActivityLogTest, WriteFailuresAreCountedAndReportedAtMostOnceAMinute) {
    // A folder below a regular file can never be made, whoever runs the test.
    testing::writeFile(temp.path() / "Library", "not a folder");
    for (int i = 0; i < 3; ++i) log.record("audio", "select", "failed", {});
    queue.runUntilIdle();
    EXPECT_EQ(log.writeFailureCount(), 3);
    ASSERT_EQ(console.lines().size(), 1u);
    // The report goes out at the first failure, hence total=1, though three are counted by the
    // time the queue is idle. Code 20 is ENOTDIR: a part of the path is a regular file.
    EXPECT_NE(console.lines()[0].find("Quillmar utility log write failed: code=20 total=1"), std::string::npos)
        << console.lines()[0];

    clock.advance(59s);
    log.record("audio", "select", "failed", {});
    queue.runUntilIdle();
    EXPECT_EQ(console.lines().size(), 1u);

    // Now 60 seconds have passed since the first report, so this failure is reported. Its total is
    // 3 + 1 + 1 = 5, because the silent failure at 59 seconds was counted too.
    clock.advance(1s);
    log.record("audio", "select", "failed", {});
    queue.runUntilIdle();
    EXPECT_EQ(log.writeFailureCount(), 5);
    ASSERT_EQ(console.lines().size(), 2u);
    EXPECT_NE(console.lines()[1].find("total=5"), std::string::npos);
}

TEST_F(UtilityActivityLogTest, AJournalThatIsNotARegularFileIsNotWrittenThrough) {
    fs::create_directories(folder());
    // The link's target does not exist. An open that followed the link and created the file would
    // make elsewhere.txt appear, which the check below rules out.
    fs::create_symlink(temp.path() / "elsewhere.txt", current());
    log.record("audio", "select", "verified", {});
    queue.runUntilIdle();
    EXPECT_FALSE(fs::exists(temp.path() / "elsewhere.txt"));
    EXPECT_EQ(log.writeFailureCount(), 1);
}

TEST(UtilityActivityEventTest, DecodingNeedsAllFiveMembers) {
    EXPECT_TRUE(UtilityActivityEvent::decode(
        R"({"action":"a","details":{},"feature":"f","result":"r","timestamp":"2026-03-01T08:15:00Z"})"));
    // In order: no timestamp, no action, no details, a detail value that is a number instead of a
    // string, a timestamp that is not a date, and a line cut short.
    for (const char* line : {
             R"({"action":"a","details":{},"feature":"f","result":"r"})",
             R"({"details":{},"feature":"f","result":"r","timestamp":"2026-03-01T08:15:00Z"})",
             R"({"action":"a","feature":"f","result":"r","timestamp":"2026-03-01T08:15:00Z"})",
             R"({"action":"a","details":{"n":1},"feature":"f","result":"r","timestamp":"2026-03-01T08:15:00Z"})",
             R"({"action":"a","details":{},"feature":"f","result":"r","timestamp":"yesterday"})",
             R"({"action":"tog)",
         }) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(UtilityActivityEvent::decode(line));
    }
}

TEST(UtilityActivityLogThreadsTest, EventsFromManyThreadsArriveWholeAndInEachThreadsOrder) {
    testing::TempDir temp;
    platform::CapturedLog console;
    platform::SerialQueue queue("com.fernhollow.Quillmar.utility-log");
    UtilityActivityLog log(temp.path() / "Utilities", queue, platform::SystemClock::shared(), console.log());

    constexpr int kThreads = 4;
    constexpr int kEach = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kEach; ++i)
                log.record("thread-" + std::to_string(t), "count", "verified", {{"n", std::to_string(i)}});
        });
    // Joining first ensures that every record() call has returned, so the empty block queued next
    // stands behind all 600 events.
    for (auto& thread : threads) thread.join();
    queue.sync([] {});  // everything queued before is written

    // Holds the number expected next from each thread. Lines of different threads may interleave
    // freely, but each thread's own numbers must run from 0 without a gap or a swap.
    std::vector<int> next(kThreads, 0);
    const auto written = linesOf(testing::readFile(temp.path() / "Utilities/utility.jsonl"));
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kThreads * kEach));
    for (const auto& line : written) {
        const auto event = UtilityActivityEvent::decode(line);
        ASSERT_TRUE(event) << line;
        // "thread-" is 7 characters long, so "thread-2" leaves "2", the index into next.
        const int thread = std::stoi(event->feature.substr(7));
        EXPECT_EQ(std::stoi(event->details.at("n")), next[thread]++);
    }
    EXPECT_EQ(log.writeFailureCount(), 0);
}

}  // namespace
}  // namespace quillmar::utilities
