#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include "platform/core/AtomicFile.h"
#include "tests/support/TempDir.h"

using namespace quillmar::platform;
using quillmar::testing::TempDir;

namespace {
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}
}  // namespace

TEST(AtomicFile, ReplacesContentAndSetsModeCreatingFolders) {
    TempDir dir;
    auto target = dir / "a/b/settings.json";
    FileWriteOptions options;
    options.mode = 0600;
    ASSERT_TRUE(writeFileAtomically(target, "first", options).ok());
    ASSERT_TRUE(writeFileAtomically(target, "second", options).ok());
    EXPECT_EQ(dir.read("a/b/settings.json"), "second");
    EXPECT_EQ(modeOf(target), 0600u);
    // No temporary files are left behind.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "a/b")) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(AtomicFile, CrashBetweenWriteAndRenameLeavesTheOldFileIntact) {
    TempDir dir;
    auto target = dir / "state.json";
    ASSERT_TRUE(writeFileAtomically(target, "old content").ok());

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AtomicFileWriter writer(target);
        bool staged = writer.stage("new content that never lands").ok();
        ::_exit(staged ? 0 : 1);  // dies before commit, skipping every destructor
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(dir.read("state.json"), "old content");
    // The leftover temporary file does not stand in the way of the next write.
    ASSERT_TRUE(writeFileAtomically(target, "next").ok());
    EXPECT_EQ(dir.read("state.json"), "next");
}

// A writer of `target` killed once its temporary is staged, before the rename: its pid, or -1 when
// it could not be started or ended otherwise.
pid_t saveAndDie(const std::filesystem::path& target) {
    const pid_t child = ::fork();
    if (child == 0) {
        AtomicFileWriter writer(target);
        if (!writer.stage("never lands").ok()) ::_exit(1);
        ::kill(::getpid(), SIGKILL);
    }
    if (child < 0) return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? child : -1;
}

// Writers killed before their rename leave their temporaries; the next start removes those of
// its own files and nothing else: not a temporary whose writer still runs, not another file's,
// not a look-alike name, not a link and not what a link points at.
TEST(AtomicFile, StaleTemporariesOfKilledWritersAreRemovedAndNothingElse) {
    TempDir dir;
    const auto target = dir / "state.json";
    ASSERT_TRUE(writeFileAtomically(target, "old content").ok());
    std::vector<pid_t> killed;
    for (int i = 0; i < 3; ++i) {
        const pid_t child = saveAndDie(target);
        ASSERT_GT(child, 0);
        killed.push_back(child);
    }
    const std::string dead = std::to_string(killed[0]);
    const std::string alive = std::to_string(::getppid());
    dir.write("outside/precious", "keep");
    const std::vector<std::string> kept = {
        ".state.json.tmp-" + alive + "-0123456789ab",                       // its writer still runs
        ".state.json.tmp-" + std::to_string(::getpid()) + "-0123456789ab",  // this process's own
        ".other.json.tmp-" + dead + "-0123456789ab",                        // another file's
        ".state.json.tmp-" + dead + "-0123456789",                          // not a name the writer gives
        ".state.json.tmp-" + dead + "-0123456789AB",
        "state.json.tmp-" + dead + "-0123456789ab",
        ".state.json.tmp--0123456789ab",
    };
    for (const auto& name : kept) dir.write(name, "keep");
    const std::string link = ".state.json.tmp-" + dead + "-aaaaaaaaaaaa";
    std::filesystem::create_symlink(dir / "outside/precious", dir / link);

    EXPECT_EQ(removeStaleTemporaries(target), 3u);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {link, "outside", "state.json"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(dir.read("outside/precious"), "keep");
    EXPECT_EQ(dir.read("state.json"), "old content");

    // A folder reached through a link is not entered.
    std::filesystem::create_symlink(dir.path(), dir / "through-a-link");
    const pid_t child = ::fork();
    if (child == 0) {
        AtomicFileWriter writer(target);
        ::_exit(writer.stage("never lands").ok() ? 0 : 1);
    }
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(removeStaleTemporaries(dir / "through-a-link/state.json"), 0u);
    EXPECT_EQ(removeStaleTemporaries(target), 1u);
}

// A start-up sweeps each folder its saves write into: what killed writers of any file there left
// goes (an item whose name is known only to the writer, a name that holds the mark itself), and
// nothing else does.
TEST(AtomicFile, AFolderSweepRemovesEveryKilledWritersTemporaryAndNothingElse) {
    TempDir dir;
    ASSERT_TRUE(writeFileAtomically(dir / "3f2a.item", "kept").ok());
    const pid_t dead = saveAndDie(dir / "3f2a.item");
    ASSERT_GT(dead, 0);
    ASSERT_GT(saveAndDie(dir / "9b01.item"), 0);
    ASSERT_GT(saveAndDie(dir / "odd.tmp-name"), 0);
    ASSERT_GT(saveAndDie(dir / "sub/inner.item"), 0);  // below the folder: swept only as a folder of its own
    dir.write("outside/precious", "keep");
    const std::string d = std::to_string(dead);
    const std::vector<std::string> kept = {
        ".3f2a.item.tmp-" + std::to_string(::getppid()) + "-0123456789ab",  // its writer still runs
        "..tmp-" + d + "-0123456789ab",                                     // no file's name before the mark
        ".tmp-" + d + "-0123456789ab",
        "3f2a.item.tmp-" + d + "-0123456789ab",
        ".3f2a.item.tmp-" + d + "-0123456789",
        ".3f2a.item.tmp-" + d + "-0123456789ab.old",
    };
    for (const auto& name : kept) dir.write(name, "keep");
    std::filesystem::create_symlink(dir / "outside/precious", dir / (".3f2a.item.tmp-" + d + "-aaaaaaaaaaaa"));

    EXPECT_EQ(removeStaleTemporariesIn(dir.path()), 3u);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {".3f2a.item.tmp-" + d + "-aaaaaaaaaaaa", "3f2a.item", "outside", "sub"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(dir.read("outside/precious"), "keep");
    EXPECT_EQ(dir.read("3f2a.item"), "kept");

    EXPECT_EQ(removeStaleTemporariesIn(dir / "sub"), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
    EXPECT_EQ(removeStaleTemporariesIn(dir / "missing"), 0u);
}

TEST(AtomicFile, FailedReplaceIsReportedAndLeavesNothingBehind) {
    TempDir dir;
    dir.write("occupied/inner.json", "keep");
    // The target is a non-empty folder: the rename must fail, and say so.
    auto result = writeFileAtomically(dir / "occupied", "new");
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("occupied"), std::string::npos) << result.error;
    EXPECT_EQ(dir.read("occupied/inner.json"), "keep");
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);  // no temporary file left
}

TEST(AtomicFile, ReadRespectsTheSizeLimitAndTellsMissingFromFailed) {
    TempDir dir;
    dir.write("small", "12345");
    auto ok = readFileLimited(dir / "small", 5);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok.data, "12345");

    auto large = readFileLimited(dir / "small", 4);
    EXPECT_FALSE(large.ok());
    EXPECT_TRUE(large.tooLarge);

    auto missing = readFileLimited(dir / "absent");
    EXPECT_FALSE(missing.ok());
    EXPECT_TRUE(missing.missing);

    auto folder = readFileLimited(dir.path());
    EXPECT_FALSE(folder.ok());
    EXPECT_FALSE(folder.missing);
}

TEST(AtomicFile, MoveAsideKeepsTheFile) {
    TempDir dir;
    auto file = dir.write("queue.json", "{broken");
    auto aside = moveAside(file);
    ASSERT_FALSE(aside.empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(readFileLimited(aside).data.value_or(""), "{broken");
    // A second corrupt file in the same second gets its own name.
    dir.write("queue.json", "{also broken");
    auto second = moveAside(file);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, aside);
}

TEST(AtomicFile, RestrictFileModeCreatesTightensAndNeverFollowsALink) {
    TempDir dir;
    const auto fresh = dir / "fresh.db";
    ASSERT_TRUE(restrictFileMode(fresh, 0600, IfMissing::create));
    EXPECT_EQ(modeOf(fresh), 0600u);
    EXPECT_EQ(std::filesystem::file_size(fresh), 0u);

    const auto old = dir.write("old.db", "content");
    std::filesystem::permissions(old, std::filesystem::perms(0644));
    ASSERT_TRUE(restrictFileMode(old, 0600, IfMissing::leave));
    EXPECT_EQ(modeOf(old), 0600u);
    EXPECT_EQ(dir.read("old.db"), "content");

    EXPECT_TRUE(restrictFileMode(dir / "absent-wal", 0600, IfMissing::leave));
    EXPECT_FALSE(std::filesystem::exists(dir / "absent-wal"));

    const auto target = dir.write("elsewhere", "x");
    std::filesystem::permissions(target, std::filesystem::perms(0644));
    std::filesystem::create_symlink(target, dir / "link.db");
    EXPECT_FALSE(restrictFileMode(dir / "link.db", 0600, IfMissing::create));
    EXPECT_EQ(modeOf(target), 0644u);
}
