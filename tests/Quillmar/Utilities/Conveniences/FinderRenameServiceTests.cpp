/*
 * Checks the renaming of one file or folder, from the static function that picks a free name up to
 * the service that asks the user and reports the outcome. The rename queue and the main queue are
 * run by hand, so work placed on them waits and the state between steps can be inspected. The
 * service asks through the prompt, moves the item on the rename queue, then reveals it or shows an
 * error. An item handed over as a path is first checked on the rename queue. Real files in a
 * temporary folder show what moved and that nothing was replaced.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Quillmar/Utilities/Conveniences/FinderFileOperations.h"
#include "Quillmar/Utilities/Conveniences/QuillmarFinderRenameService.h"
#include "platform/core/ManualQueue.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::conveniences {
namespace {

namespace fs = std::filesystem;
using Service = QuillmarFinderRenameService;

struct ScriptedPrompt final : FinderRenamePrompt {
    // Empty stands for a cancelled sheet. The answer stays set between requests until a test
    // changes it.
    std::optional<std::string> answer;
    // One entry for each time the sheet was opened, so an empty list proves that the user was
    // never asked.
    std::vector<std::string> asked;
    std::vector<std::pair<std::string, std::string>> errors;
    Texts lastTexts;
    std::optional<std::string> requestName(const std::string& currentName, const Texts& texts) override {
        asked.push_back(currentName);
        lastTexts = texts;
        return answer;
    }
    void showError(const std::string& title, const std::string& message) override {
        errors.emplace_back(title, message);
    }
};

struct RecordingReveal final : FinderReveal {
    std::vector<fs::path> revealed;
    void reveal(const fs::path& item) override { revealed.push_back(item); }
};

class FinderRenameServiceTest : public ::testing::Test {
protected:
    // A missing file reads as an empty string, so comparing with non-empty text also proves that
    // the file is there.
    std::string contentOf(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Work on one queue may place work on the other, so both are run until a pass in which neither
    // had anything to do. The sum matters: with a short-circuiting || the second queue would be
    // skipped whenever the first had work.
    void drain() {
        while (operations.runUntilIdle() + main.runUntilIdle() > 0) {
        }
    }

    testing::TempDir folder;
    // The queues use the clock, and the service uses the queues, prompt, reveal and language, so
    // the order of these members matters: the service is built last and destroyed first.
    platform::ManualClock clock;
    platform::ManualQueue operations{"rename", clock};
    platform::ManualQueue main{"main", clock};
    ScriptedPrompt prompt;
    RecordingReveal reveal;
    std::string language = "en";
    // Texts come back as language and key, such as "en:common.cancel". The language is read at
    // each lookup, so a test that changes it midway can tell whether the service asks for its
    // texts anew.
    Service service{operations, main, prompt, reveal,
                    [this](std::string_view key) { return language + ":" + std::string(key); }};
};

TEST_F(FinderRenameServiceTest, TakenNamesGetTheFirstFreeNumberAndNothingIsReplaced) {
    folder.write("report.txt", "report");
    folder.write("notes.txt", "notes");
    // The wanted name is taken, so " (1)" goes in before the last dot. The next rename to
    // notes.txt finds both that name and number 1 taken and ends at 2.
    EXPECT_EQ(Service::rename(folder / "report.txt", "notes.txt"), folder / "notes (1).txt");
    EXPECT_EQ(contentOf(folder / "notes.txt"), "notes");
    EXPECT_EQ(contentOf(folder / "notes (1).txt"), "report");

    folder.write("second.txt", "second");
    EXPECT_EQ(Service::rename(folder / "second.txt", "notes.txt"), folder / "notes (2).txt");
    EXPECT_EQ(contentOf(folder / "notes (2).txt"), "second");

    // A folder's name is split at its last dot too; a name without one gets the number last.
    fs::create_directory(folder / "Archive");
    fs::create_directory(folder / "Archive.old");
    EXPECT_EQ(Service::rename(folder / "Archive", "Archive.old"), folder / "Archive (1).old");
    folder.write("a", "a");
    folder.write("b", "b");
    EXPECT_EQ(Service::rename(folder / "a", "b"), folder / "b (1)");
    EXPECT_EQ(contentOf(folder / "b"), "b");
}

TEST_F(FinderRenameServiceTest, PlainRenamesAndTheUnchangedName) {
    folder.write("old.txt", "x");
    EXPECT_EQ(Service::rename(folder / "old.txt", "new.txt"), folder / "new.txt");
    EXPECT_FALSE(fs::exists(folder / "old.txt"));
    // The target exists here too, but it is the item itself: it must not count as taken, or the
    // file would become "new (1).txt".
    EXPECT_EQ(Service::rename(folder / "new.txt", "new.txt"), folder / "new.txt");
    EXPECT_TRUE(fs::exists(folder / "new.txt"));
    // On a case-sensitive volume a change of case is an ordinary move beside nothing.
    EXPECT_EQ(Service::rename(folder / "new.txt", "NEW.txt"), folder / "NEW.txt");
    // The listing shows the exact case of the name and that no second entry stayed behind, which a
    // check for existence alone would not.
    EXPECT_EQ(FinderFileOperations::entryNames(folder.path()), std::vector<std::string>{"NEW.txt"});
}

TEST_F(FinderRenameServiceTest, ASecondLinkOfTheSameFileUnderTheOtherCaseIsACollision) {
    folder.write("readme.txt", "r");
    // Both names now lead to the same inode, so comparing file identity alone would mistake this
    // for a mere change of case. A plain POSIX rename between two links of one file does nothing
    // and reports success, leaving the old name in place.
    ASSERT_EQ(::link((folder / "readme.txt").c_str(), (folder / "README.txt").c_str()), 0);
    EXPECT_EQ(Service::rename(folder / "readme.txt", "README.txt"), folder / "README (1).txt");
    EXPECT_TRUE(fs::exists(folder / "README.txt"));
}

TEST_F(FinderRenameServiceTest, FailuresOtherThanATakenNameAreThrownWithoutNumbering) {
    EXPECT_THROW(Service::rename(folder / "missing.txt", "x.txt"), std::system_error);
    // A number is tried only when the name is taken; a missing source ends the attempt at once.
    EXPECT_FALSE(fs::exists(folder / "x (1).txt"));

    folder.write("item.txt", "i");
    // The length 3 keeps the NUL inside the string; built from the literal alone, it would end
    // after "a". The static rename is called directly here, without validatedName before it.
    for (const std::string& bad : {std::string("a/b"), std::string(300, 'n'), std::string("a\0b", 3)}) {
        EXPECT_THROW(Service::rename(folder / "item.txt", bad), std::system_error) << bad.size();
    }
    // Numbering that would pass the file system's name limit stops with its error.
    const std::string longest(255, 'l');
    folder.write(longest, "l");
    try {
        // The taken name has 255 bytes and " (1)" adds 4, making 259. The name is not shortened to
        // fit: the error comes through and the item keeps its old name.
        Service::rename(folder / "item.txt", longest);
        FAIL() << "expected a failure";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENAMETOOLONG);
    }
    EXPECT_TRUE(fs::exists(folder / "item.txt"));
}

TEST_F(FinderRenameServiceTest, ALockedFolderShowsThePermissionErrorAndTriesNoNumber) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    folder.write("locked/report.txt", "r");
    folder.write("locked/notes.txt", "n");
    // Read and execute without write: the entries can be found, but none can be renamed.
    fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(Service::rename(folder / "locked/report.txt", "other.txt"), std::system_error);
    // Write permission has to come back before the temporary folder is cleared away. EXPECT_THROW
    // lets the test go on after a failure, so this line is still reached.
    fs::permissions(folder / "locked", fs::perms::owner_all);
}

TEST_F(FinderRenameServiceTest, NamesAreTrimmedAndInvalidOnesRefused) {
    EXPECT_EQ(Service::validatedName("  notes.txt \n"), "notes.txt");
    // Blanks are trimmed before the check, so " .. " is refused as "..". The colon is refused
    // although Linux file systems accept it. The length limit is 255 bytes: 256 fails here and 255
    // passes below.
    for (const std::string& bad : std::vector<std::string>{"", "   ", ".", " .. ", "a/b", "a:b", std::string("a\0b", 3),
                                                           std::string(256, 'x')}) {
        EXPECT_EQ(Service::validatedName(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(Service::validatedName(std::string(255, 'x')), std::string(255, 'x'));
}

TEST_F(FinderRenameServiceTest, TheEntryPointWantsExactlyOneFile) {
    const auto one = folder.write("a.txt", "a");
    // No item, the same item twice, an absent path and an empty path: items are counted as given,
    // without merging equal ones. The message is returned to the caller and the sheet does not
    // open.
    const std::vector<std::vector<std::optional<fs::path>>> wrong = {{}, {one, one}, {std::nullopt}, {fs::path()}};
    for (const auto& items : wrong) {
        const auto error = service.renameFinderItems(items);
        EXPECT_EQ(error, "en:convenience.finder_rename.single_item");
    }
    EXPECT_TRUE(prompt.asked.empty());
}

TEST_F(FinderRenameServiceTest, ARenameRunsOnItsQueueThenRevealsTheNewName) {
    folder.write("report.txt", "r");
    folder.write("notes.txt", "n");
    prompt.answer = " notes.txt ";
    // An empty result means that the request was accepted, not that the rename is done: the name
    // has been asked for, but the move still waits on its queue.
    EXPECT_EQ(service.renameFinderItems({folder / "report.txt"}), std::nullopt);
    EXPECT_EQ(prompt.asked, std::vector<std::string>{"report.txt"});
    EXPECT_EQ(prompt.lastTexts.cancel, "en:common.cancel");
    EXPECT_EQ(prompt.lastTexts.title, "en:convenience.finder_rename.title");
    EXPECT_TRUE(fs::exists(folder / "report.txt"));  // not until the queue runs
    drain();
    // The typed name was trimmed to notes.txt, found taken and numbered. What gets revealed is the
    // final name, not the one typed.
    EXPECT_EQ(reveal.revealed, std::vector<fs::path>{folder / "notes (1).txt"});
    EXPECT_TRUE(prompt.errors.empty());
}

TEST_F(FinderRenameServiceTest, CancelOrAnInvalidNameDoesNothingAndFailuresAreShown) {
    folder.write("a.txt", "a");
    // An invalid name such as ".." ends as quietly as a cancel: no move and no error.
    for (const std::optional<std::string>& answer : {std::optional<std::string>(), std::optional<std::string>("..")}) {
        prompt.answer = answer;
        service.renameFinderItems({folder / "a.txt"});
        drain();
    }
    EXPECT_TRUE(reveal.revealed.empty());
    EXPECT_TRUE(prompt.errors.empty());
    EXPECT_TRUE(fs::exists(folder / "a.txt"));

    prompt.answer = "b.txt";
    language = "ko";
    // The item does not exist, yet the sheet still opens; the failure appears once the move runs
    // on its queue.
    service.renameFinderItems({folder / "gone.txt"});
    drain();
    ASSERT_EQ(prompt.errors.size(), 1u);
    // The texts follow the language set after the service was built, so they are looked up for
    // each request and not kept from construction.
    EXPECT_EQ(prompt.lastTexts.cancel, "ko:common.cancel");
    EXPECT_EQ(prompt.errors[0].first, "ko:convenience.finder_rename.failed");
    EXPECT_FALSE(prompt.errors[0].second.empty());
    EXPECT_TRUE(reveal.revealed.empty());
}

// A name the file system cannot hold is said so in the user's language, and nothing moves; a
// numbered name that outgrows the limit says the same.
TEST_F(FinderRenameServiceTest, ANameNoFileCanHoldIsExplainedAndNothingMoves) {
    folder.write("a.txt", "a");
    struct Case {
        std::string typed;
        std::string explanation;
    };
    for (const std::string lang : {"en", "ko"}) {
        language = lang;
        // The first name is 6 bytes with a NUL in second place. The second is one byte over the
        // limit. The third loses its leading blank and then counts 86 + 3 + 170 = 259 bytes, its
        // middle character taking three bytes in UTF-8.
        for (const auto& c : std::vector<Case>{{std::string("b\0.txt", 6), "convenience.finder_rename.name_null"},
                                               {std::string(256, 'x'), "convenience.finder_rename.name_too_long"},
                                               {" " + std::string(86, 'x') + "\xea\xb0\x80" + std::string(170, 'y'),
                                                "convenience.finder_rename.name_too_long"}}) {
            // Errors pile up in the prompt, so they are cleared for each case; otherwise the count
            // of one would fail from the second case on.
            prompt.errors.clear();
            prompt.answer = c.typed;
            service.renameFinderItems({folder / "a.txt"});
            drain();
            ASSERT_EQ(prompt.errors.size(), 1u) << c.explanation;
            EXPECT_EQ(prompt.errors[0].first, lang + ":convenience.finder_rename.failed");
            EXPECT_EQ(prompt.errors[0].second, lang + ":" + c.explanation);
            EXPECT_EQ(FinderFileOperations::entryNames(folder.path()), std::vector<std::string>{"a.txt"});
        }
    }
    EXPECT_TRUE(reveal.revealed.empty());

    // The longest name is taken: its numbered form would pass the limit.
    const std::string longest(255, 'l');
    folder.write(longest, "l");
    prompt.errors.clear();
    // 255 bytes pass the length check on the typed name; the limit is hit only when the taken name
    // needs " (1)", giving 259.
    prompt.answer = longest;
    service.renameFinderItems({folder / "a.txt"});
    drain();
    ASSERT_EQ(prompt.errors.size(), 1u);
    // The loop above left the language at "ko".
    EXPECT_EQ(prompt.errors[0].second, "ko:convenience.finder_rename.name_too_long");
    EXPECT_TRUE(fs::exists(folder / "a.txt"));
}

TEST_F(FinderRenameServiceTest, AServiceGoneBeforeItsRenameEndsShowsNothing) {
    folder.write("a.txt", "a");
    prompt.answer = "b.txt";
    {
        // Destroyed at the end of the block while its move is still queued. The move must then run
        // without the service, and its completion must not touch the service, the prompt or the
        // reveal.
        Service shortLived(operations, main, prompt, reveal, [](std::string_view key) { return std::string(key); });
        shortLived.renameFinderItems({folder / "a.txt"});
    }
    drain();
    // The accepted rename is still carried out; only the report of it is dropped.
    EXPECT_TRUE(fs::exists(folder / "b.txt"));
    EXPECT_TRUE(reveal.revealed.empty());
}

TEST(FinderFileOperationsTest, CreateAndMoveNeverReplace) {
    testing::TempDir folder;
    FinderFileOperations::createExclusively(folder / "new");
    // The name is taken by the file made just before, so exclusive creation must fail instead of
    // reopening it.
    EXPECT_THROW(FinderFileOperations::createExclusively(folder / "new"), std::system_error);
    folder.write("other", "keep");
    EXPECT_THROW(FinderFileOperations::moveExclusively(folder / "new", folder / "other"), std::system_error);
    std::ifstream in(folder / "other");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    // A link at the new name is not followed: creation fails rather than writing through it.
    fs::create_symlink(folder / "target", folder / "dangling");
    EXPECT_THROW(FinderFileOperations::createExclusively(folder / "dangling"), std::system_error);
    EXPECT_FALSE(fs::exists(folder / "target"));
}

// The file manager's action hands a path over from outside: only an existing file or folder,
// named plainly and absolutely, gets the sheet; the check runs on the rename queue, never on
// the main one, and anything else is shown as a refusal and moves nothing.
TEST_F(FinderRenameServiceTest, ARequestedItemIsCheckedOffTheMainQueueBeforeTheSheetOpens) {
    folder.write("report.txt", "report");
    fs::create_directory(folder / "Archive");
    fs::create_symlink(folder / "report.txt", folder / "link.txt");
    // A named pipe exists on disk but is neither a regular file nor a folder, so a check for mere
    // existence would let it through.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    prompt.answer = "renamed.txt";

    // The check looks at the disk on the rename queue: nothing is asked before it ran.
    service.renameRequestedItem((folder / "report.txt").string());
    // The main queue has nothing to run yet: its work is placed there only after the check on the
    // rename queue has finished.
    EXPECT_EQ(main.runUntilIdle(), 0u);
    EXPECT_TRUE(prompt.asked.empty());
    // Check, sheet, move and reveal depend on one another across the two queues, so a single pass
    // over both need not be enough.
    drain();
    EXPECT_EQ(prompt.asked, std::vector<std::string>{"report.txt"});
    EXPECT_TRUE(fs::exists(folder / "renamed.txt"));
    EXPECT_TRUE(prompt.errors.empty());

    // A cancel keeps Archive under its name, which the refused paths below still need.
    prompt.answer.reset();
    service.renameRequestedItem((folder / "Archive").string());
    drain();
    EXPECT_EQ(prompt.asked.back(), "Archive");

    const std::string notAnItem = "en:convenience.finder_rename.not_an_item";
    // Several of these paths lead to something real, so they are refused for their form:
    // "Archive/../renamed.txt" resolves to an existing file, and the name with a NUL would look
    // like that same file to a C call that stops at the NUL.
    const std::pair<std::string, std::string> refused[] = {
        {"", "en:convenience.finder_rename.single_item"},  // the action had no one item
        {"relative.txt", notAnItem},
        {(folder / "missing.txt").string(), notAnItem},
        {(folder / "link.txt").string(), notAnItem},  // a link is never followed
        {(folder / "pipe").string(), notAnItem},
        {(folder / "Archive/../renamed.txt").string(), notAnItem},
        {(folder / "Archive/").string(), notAnItem},
        {"/", notAnItem},
        {(folder / "renamed.txt").string() + std::string(1, '\0') + "x", notAnItem},
    };
    for (const auto& [item, key] : refused) {
        SCOPED_TRACE(item);
        prompt.asked.clear();
        prompt.errors.clear();
        service.renameRequestedItem(item);
        drain();
        // The prompt has no answer at this point, so a sheet opened by mistake would move nothing;
        // this list is what would reveal it.
        EXPECT_TRUE(prompt.asked.empty());
        ASSERT_EQ(prompt.errors.size(), 1u);
        EXPECT_EQ(prompt.errors[0], std::make_pair(std::string("en:convenience.finder_rename.failed"), key));
    }
    EXPECT_TRUE(fs::exists(folder / "renamed.txt"));
    EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
}

}  // namespace
}  // namespace quillmar::utilities::conveniences
