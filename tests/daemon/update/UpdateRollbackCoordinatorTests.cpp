/*
 * Runs restoreAll on real files in a temporary folder, with the copy and move steps passed in as
 * lambdas so that a test can make one chosen move throw. The fixture creates the backup folder and
 * two destination folders; a test fills them, calls restore() and then compares file contents.
 * Leftover working files are found by their ".quillmar-" prefix. Together the cases cover a full
 * restore, a refusal before the first move, an undo after a late failure, and an empty list.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "daemon/update/UpdateRollbackCoordinator.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace coordinator = update::UpdateRollbackCoordinator;

class RestoreAllTest : public ::testing::Test {
protected:
    RestoreAllTest() {
        std::filesystem::create_directories(temp / "backup");
        std::filesystem::create_directories(temp / "a-parent");
        std::filesystem::create_directories(temp / "b-parent");
    }

    bool restore(const std::vector<coordinator::Target>& targets) {
        auto copy = [](const std::filesystem::path& from, const std::filesystem::path& to) {
            // The recursive option lets the same lambda copy a folder or a single file. A failed
            // copy throws, so true is returned only after the copy succeeded.
            std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
            return true;
        };
        auto move = [this](const std::filesystem::path& from, const std::filesystem::path& to) {
            // Moves are numbered from 1 because the count goes up before the comparison, so the
            // default failingMove of 0 never matches. The throw comes before the rename, which
            // leaves the disk as it was, and later moves work again because the count has passed
            // the chosen number.
            if (++moves == failingMove) throw std::runtime_error("rename failed");
            std::filesystem::rename(from, to);
        };
        return coordinator::restoreAll(targets, coordinator::FileManager::standard(), copy, move);
    }

    static std::vector<std::string> leftovers(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        // Looks only at direct children of the folder, the level at which the destinations
        // themselves sit.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(".quillmar-")) names.push_back(entry.path().string());
        return names;
    }

    TempDir temp;
    int moves = 0;
    int failingMove = 0;
};

TEST_F(RestoreAllTest, AbsentItemIsRemovedAndPresentOneRestored) {
    std::ofstream(temp / "a-parent/a") << "new item";
    std::ofstream(temp / "b-parent/b") << "new b";
    std::ofstream(temp / "backup/b") << "old b";
    // No backup/a exists, and the false flag makes that a valid target: the restored state of a is
    // absence.
    ASSERT_TRUE(
        restore({{temp / "backup/a", temp / "a-parent/a", false}, {temp / "backup/b", temp / "b-parent/b", true}}));
    EXPECT_FALSE(std::filesystem::exists(temp / "a-parent/a"));
    EXPECT_EQ(temp.read("b-parent/b"), "old b");
    EXPECT_EQ(temp.read("backup/b"), "old b");
    EXPECT_TRUE(leftovers(temp / "a-parent").empty());
    EXPECT_TRUE(leftovers(temp / "b-parent").empty());
}

TEST_F(RestoreAllTest, MissingBackupCopyTouchesNoDestination) {
    std::ofstream(temp / "backup/a") << "old a";
    std::ofstream(temp / "a-parent/a") << "new a";
    std::ofstream(temp / "b-parent/b") << "new b";
    // The first target is complete and only backup/b is missing. Zero moves therefore shows that
    // the second target's lack is noticed before the first one is swapped.
    EXPECT_FALSE(
        restore({{temp / "backup/a", temp / "a-parent/a", true}, {temp / "backup/b", temp / "b-parent/b", true}}));
    EXPECT_EQ(temp.read("a-parent/a"), "new a");
    EXPECT_EQ(temp.read("b-parent/b"), "new b");
    EXPECT_TRUE(leftovers(temp / "a-parent").empty());
    EXPECT_EQ(moves, 0);
}

TEST_F(RestoreAllTest, FailedSwapMovesEverythingBack) {
    std::ofstream(temp / "backup/a") << "old a";
    std::ofstream(temp / "backup/b") << "old b";
    std::ofstream(temp / "a-parent/a") << "new a";
    std::ofstream(temp / "b-parent/b") << "new b";
    failingMove = 4;  // a aside, a in, b aside, then b's move into place fails
    EXPECT_FALSE(
        restore({{temp / "backup/a", temp / "a-parent/a", true}, {temp / "backup/b", temp / "b-parent/b", true}}));
    // Three renames had already succeeded when the fourth threw, so "new a" here means that a
    // finished swap was undone too, not just the one that failed.
    EXPECT_EQ(temp.read("a-parent/a"), "new a");
    EXPECT_EQ(temp.read("b-parent/b"), "new b");
    EXPECT_TRUE(leftovers(temp / "a-parent").empty());
    EXPECT_TRUE(leftovers(temp / "b-parent").empty());
}

TEST_F(RestoreAllTest, NoTargetsIsNoRestore) {
    // An empty list reports false, so a caller can't take it for a completed restore.
    EXPECT_FALSE(restore({}));
}

}  // namespace
}  // namespace quillmar::testing
