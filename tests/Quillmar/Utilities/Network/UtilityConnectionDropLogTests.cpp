/*
 * Checks how observed network states become connection drops, and how those drops are kept in a
 * JSON file. The recorder is a plain value with an open drop, a list of finished ones and the time
 * of the last observation; transition feeds it, and recoverInterruptedSession settles what an
 * ended session left behind. The store saves and loads that value, and has to tell a missing file,
 * a single damaged drop and a file that is no log at all from one another.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Quillmar/Utilities/Network/UtilityConnectionDropLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

namespace quillmar::utilities::network {
namespace {

using S = UtilityNetworkState;

// Times are small offsets from a fixed base, so the cases can use short numbers, negative ones
// included.
WallTime t(int seconds) {
    return WallTime(std::chrono::seconds(1'700'000'000 + seconds));
}

UtilityConnectionDrop closed(int from, int to, S state) {
    return {t(from), t(to), state};
}

UtilityConnectionDrop open(int from, S state) {
    return {t(from), std::nullopt, state};
}

TEST(UtilityConnectionDropRecorderTest, TurnsObservationsIntoDrops) {
    struct Step {
        S state;
        int at;
    };
    // All times are offsets for t(). A missing current means no drop is open at the end, and a
    // missing lastObservedAt means no observation was noted.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<UtilityConnectionDrop> current;
        std::vector<UtilityConnectionDrop> completed;
        std::optional<int> lastObservedAt;
    };
    // Two cases need care. Offline at 0, unknown at 1 and offline at 2 leave one drop open since
    // 0, because unknown neither closes it nor starts another. When the clock goes back from 10 to
    // 4, the end is held at the start, giving a drop from 10 to 10, while the last observation
    // still becomes 4.
    const std::vector<Case> cases = {
        {"a repeated drop state extends the drop",
         {{S::offline, 0}, {S::offline, 1}, {S::online, 2}},
         {},
         {closed(0, 2, S::offline)},
         2},
        {"another drop state closes and reopens",
         {{S::offline, 0}, {S::captivePortal, 1}},
         open(1, S::captivePortal),
         {closed(0, 1, S::offline)},
         1},
        {"unknown is never stored", {{S::offline, 0}, {S::unknown, 1}, {S::offline, 2}}, open(0, S::offline), {}, 2},
        {"online without a drop only notes the time", {{S::online, 5}}, {}, {}, 5},
        {"local-only counts as a drop", {{S::localOnly, 3}, {S::online, 9}}, {}, {closed(3, 9, S::localOnly)}, 9},
        {"a clock that went back", {{S::offline, 10}, {S::online, 4}}, {}, {closed(10, 10, S::offline)}, 4},
        {"unknown alone changes nothing", {{S::unknown, 1}}, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UtilityConnectionDropRecorder recorder;
        for (const auto& step : c.steps) recorder.transition(step.state, t(step.at));
        EXPECT_EQ(recorder.current, c.current);
        EXPECT_EQ(recorder.completed, c.completed);
        EXPECT_EQ(recorder.lastObservedAt, c.lastObservedAt ? std::optional(t(*c.lastObservedAt)) : std::nullopt);
    }
}

TEST(UtilityConnectionDropRecorderTest, KeepsTheNewestHundredDrops) {
    UtilityConnectionDropRecorder recorder;
    // Makes 101 drops of five seconds each, one more than is kept. The first, from 0 to 5, falls
    // out, so the list runs from the drop at 10 to the one at 1000.
    for (int i = 0; i < 101; ++i) {
        recorder.transition(S::offline, t(10 * i));
        recorder.transition(S::online, t(10 * i + 5));
    }
    ASSERT_EQ(recorder.completed.size(), 100u);
    EXPECT_EQ(recorder.completed.front(), closed(10, 15, S::offline));
    EXPECT_EQ(recorder.completed.back(), closed(1000, 1005, S::offline));
}

TEST(UtilityConnectionDropRecorderTest, RecoversADropLeftOpenByAnEndedSession) {
    // The open drop began at 0 and the network was last observed at 5, so 5 becomes its end. The
    // observation time is cleared as well, and true reports that the recorder changed.
    UtilityConnectionDropRecorder seen{open(0, S::offline), {}, t(5)};
    EXPECT_TRUE(seen.recoverInterruptedSession());
    EXPECT_EQ(seen, (UtilityConnectionDropRecorder{std::nullopt, {closed(0, 5, S::offline)}, std::nullopt}));

    // With a last observation before the start, or none, no sensible end can be derived. The open
    // drop is then discarded, while drops finished earlier stay.
    for (const auto last : {std::optional(t(-1)), std::optional<WallTime>()}) {
        UtilityConnectionDropRecorder unseen{open(0, S::captivePortal), {closed(-9, -8, S::offline)}, last};
        EXPECT_TRUE(unseen.recoverInterruptedSession());
        EXPECT_EQ(unseen, (UtilityConnectionDropRecorder{std::nullopt, {closed(-9, -8, S::offline)}, std::nullopt}));
    }

    // Without an open drop there is nothing to recover: the result is false and the observation
    // time is left alone.
    UtilityConnectionDropRecorder quiet{std::nullopt, {}, t(3)};
    EXPECT_FALSE(quiet.recoverInterruptedSession());
    EXPECT_EQ(quiet.lastObservedAt, t(3));
}

// The log lies in a subfolder that the fixture does not create, so a save has to make it. The
// folder member must be declared before the store, whose path is built from it.
class UtilityConnectionDropStoreTest : public ::testing::Test {
protected:
    testing::TempDir folder;
    UtilityConnectionDropStore store{folder / "Quillmar/network-drop-log.json"};
};

TEST_F(UtilityConnectionDropStoreTest, AnEmptyLogIsOnlyItsCompletedList) {
    ASSERT_TRUE(store.save({}).ok());
    // A missing open drop and a missing observation time are left out of the file, not written as
    // null.
    EXPECT_EQ(testing::readFile(store.url()), R"({"completed":[]})");
    // Only the owner may read and write the file. The mask limits the comparison to the permission
    // bits for owner, group and others.
    EXPECT_EQ(std::filesystem::status(store.url()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(UtilityConnectionDropStoreTest, ALogReadsBackAsItWasSaved) {
    const UtilityConnectionDropRecorder recorder{
        open(40, S::captivePortal), {closed(0, 10, S::offline), closed(20, 30, S::localOnly)}, t(41)};
    // The sample has an open drop, two finished ones and an observation time, so each part of the
    // recorder makes the round trip.
    ASSERT_TRUE(store.save(recorder).ok());
    const auto loaded = store.load();
    EXPECT_EQ(loaded.recorder, recorder);
    EXPECT_EQ(loaded.skippedRecords, 0u);
}

TEST_F(UtilityConnectionDropStoreTest, ReadsDatesCountedFrom2001) {
    testing::writeFile(store.url(), R"({"completed":[{"startedAt":0,"endedAt":60.5,"state":"offline"}]})");
    const auto loaded = store.load();
    ASSERT_EQ(loaded.recorder.completed.size(), 1u);
    // Second 0 in the file is the start of 2001 in UTC, 978307200 in Unix time. The end at 60.5
    // becomes 978307260.5, so fractions of a second must survive.
    EXPECT_EQ(loaded.recorder.completed[0].startedAt, WallTime(std::chrono::seconds(978307200)));
    EXPECT_EQ(loaded.recorder.completed[0].endedAt, WallTime(std::chrono::milliseconds(978307260500)));
}

TEST_F(UtilityConnectionDropStoreTest, OneDamagedDropIsSkippedAndTheRestKept) {
    // An unknown state, a missing start and a start that is text, between two good drops.
    testing::writeFile(store.url(), R"({"completed":[{"startedAt":1,"endedAt":2,"state":"offline"},
        {"startedAt":3,"endedAt":4,"state":"flooded"},{"endedAt":6,"state":"offline"},
        {"startedAt":"7","state":"offline"},{"startedAt":8,"endedAt":9,"state":"captivePortal"}],
        "current":{"state":"offline"},"lastObservedAt":9})");
    const auto loaded = store.load();
    ASSERT_EQ(loaded.recorder.completed.size(), 2u);
    EXPECT_EQ(loaded.recorder.completed[1].state, S::captivePortal);
    EXPECT_FALSE(loaded.recorder.current);
    // Three come from the completed list and the fourth is the open drop, which has no start.
    // Damage inside single drops does not make the file unreadable, so it stays in place.
    EXPECT_EQ(loaded.skippedRecords, 4u);
    EXPECT_TRUE(loaded.movedAsideTo.empty());
    EXPECT_TRUE(std::filesystem::exists(store.url()));
}

TEST_F(UtilityConnectionDropStoreTest, AFileThatIsNoLogIsMovedAsideNotOverwritten) {
    // None of these has a completed list at the top level: the first is not JSON, the second is an
    // array, the third lacks the list and the fourth has an object in its place.
    for (const char* content :
         {"not json", "[]", R"({"current":{"startedAt":1,"state":"offline"}})", R"({"completed":{}})"}) {
        SCOPED_TRACE(content);
        testing::writeFile(store.url(), content);
        const auto loaded = store.load();
        EXPECT_EQ(loaded.recorder, UtilityConnectionDropRecorder{});
        ASSERT_FALSE(loaded.movedAsideTo.empty());
        EXPECT_EQ(testing::readFile(loaded.movedAsideTo), content);
        EXPECT_FALSE(std::filesystem::exists(store.url()));
        // Takes the moved copy away, so each round starts without leftovers from the one before.
        std::filesystem::remove(loaded.movedAsideTo);
    }
}

TEST_F(UtilityConnectionDropStoreTest, AMissingFileIsAnEmptyLog) {
    // Nothing was saved in this test, so there is no file to move aside either.
    const auto loaded = store.load();
    EXPECT_EQ(loaded.recorder, UtilityConnectionDropRecorder{});
    EXPECT_TRUE(loaded.movedAsideTo.empty());
}

TEST_F(UtilityConnectionDropStoreTest, ASaveThatCannotMakeItsFolderFails) {
    testing::writeFile(folder / "blocked", "a file where the folder should be");
    // A regular file already has the name of the folder the store needs, so the folder cannot be
    // created and the save must report failure.
    const UtilityConnectionDropStore blocked(folder / "blocked/network-drop-log.json");
    EXPECT_FALSE(blocked.save({}).ok());
}

}  // namespace
}  // namespace quillmar::utilities::network
