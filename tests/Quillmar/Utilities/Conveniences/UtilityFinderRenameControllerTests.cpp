/*
 * Checks how a typed name that is already taken becomes the next free numbered one, first in the
 * function that picks the name and then through the whole controller. The fake file manager plays
 * the user: a selection gives the item, the focus moving into the rename field starts a scan of
 * its folder on the scan queue, and the names come back over the main queue. prepareCommit then
 * compares the field's text with those names and writes a numbered one back. The folders are real
 * temporary ones, while the tests set whether the volume is local and case-sensitive.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "Quillmar/Utilities/Conveniences/UtilityFinderRenameController.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/Utilities/Conveniences/FinderWatchGround.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::conveniences {
namespace {

namespace fs = std::filesystem;
using Controller = UtilityFinderRenameController;

TEST(FinderNoncollidingNameTest, NumbersTheTypedNameAroundItsExtension) {
    struct Case {
        std::string typed, original;
        std::unordered_set<std::string> names;
        bool caseSensitive, isDirectory;
        std::optional<std::string> expected;
    };
    // The number goes before the extension, but a folder's dot and a leading dot do not start one:
    // My.Folder and .hidden get it at the end. For a case-blind volume the set holds lower-cased
    // names, while the result keeps the typed case. Unusable names such as .. and a/b are listed
    // as taken, so their empty result comes from a refusal and not from the lack of a collision.
    // The name with a NUL needs its length of 3, or the string would end after the a.
    const std::vector<Case> cases = {
        {"report.pdf", "old.pdf", {"report.pdf", "report (1).pdf", "old.pdf"}, true, false, "report (2).pdf"},
        {"Report.PDF", "old.pdf", {"report.pdf", "old.pdf"}, false, false, "Report (1).PDF"},
        {"My.Folder", "x", {"My.Folder", "x"}, true, true, "My.Folder (1)"},
        {"notes", "x", {"notes", "x"}, true, false, "notes (1)"},
        {".hidden", "x", {".hidden", "x"}, true, false, ".hidden (1)"},
        {"OLD.pdf", "old.pdf", {"old.pdf"}, false, false, std::nullopt},  // re-casing its own name
        {"old.pdf", "old.pdf", {"old.pdf"}, true, false, std::nullopt},
        {"fresh.pdf", "old.pdf", {"old.pdf"}, true, false, std::nullopt},      // no collision
        {"Report.pdf", "old.pdf", {"report.pdf"}, true, false, std::nullopt},  // case-sensitive: free
        {"", "old.pdf", {""}, true, false, std::nullopt},
        {".", "old.pdf", {"."}, true, false, std::nullopt},
        {"..", "old.pdf", {".."}, true, false, std::nullopt},
        {"a/b", "old.pdf", {"a/b"}, true, false, std::nullopt},
        {"a:b", "old.pdf", {"a:b"}, true, false, std::nullopt},
        {std::string("a\0b", 3), "old.pdf", {std::string("a\0b", 3)}, true, false, std::nullopt},
        {"a", "old", {"a", "a (1)", "a (2)"}, true, false, "a (3)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Controller::noncollidingName(c.typed, c.original, c.names, c.caseSensitive, c.isDirectory),
                  c.expected)
            << c.typed;
    }
}

// A file manager with one window: a list whose selected rows carry file URLs, and a rename
// field that appears when the user starts renaming.
struct FakeFinder final : FinderAccessibility {
    // 0 means no running file manager, so the elements start at 1. Rows use 100 to 199, and each
    // has its cell 100 higher.
    static constexpr FinderElement kApp = 1, kList = 2, kField = 3, kOther = 4;
    bool trusted = true;
    bool running = true;
    bool observerFails = false;
    bool focusRegistrationFails = false;
    std::function<void()> changed;
    std::function<void()> launched;
    bool observing = false;
    FinderElement focused = kList;
    std::map<FinderElement, fs::path> urls;
    std::vector<FinderElement> selected;
    std::string fieldValue;
    // Holds only what the controller sets through setValue. Tests type by assigning fieldValue
    // directly, so an empty list means that the controller left the text alone.
    std::vector<std::string> writes;

    bool isTrusted() const override { return trusted; }
    FinderElement runningFinder() override { return running ? kApp : 0; }
    bool createObserver(FinderElement, std::function<void()> callback) override {
        if (observerFails) return false;
        changed = std::move(callback);
        observing = true;
        return true;
    }
    void removeObserver() override {
        observing = false;
        changed = nullptr;
    }
    bool registerFocusChanged(FinderElement) override { return !focusRegistrationFails; }
    bool registerSelectionChanged(FinderElement) override { return true; }
    void unregisterSelectionChanged(FinderElement) override {}
    int observeFinderLaunch(std::function<void()> callback) override {
        launched = std::move(callback);
        return 7;
    }
    void removeLaunchObserver(int token) override {
        EXPECT_EQ(token, 7);
        launched = nullptr;
    }
    std::optional<FinderElement> focusedElement(FinderElement) override { return focused; }
    // Only the rename field has an identifier, so focus on the list or on kOther gives the
    // controller nothing to take for a field.
    std::optional<std::string> identifier(FinderElement element) override {
        if (element == kField) return "ShrinkToFit Text Field";
        return std::nullopt;
    }
    std::optional<std::string> value(FinderElement element) override {
        if (element == kField) return fieldValue;
        return std::nullopt;
    }
    int setValue(FinderElement element, const std::string& text) override {
        EXPECT_EQ(element, kField);
        fieldValue = text;
        writes.push_back(text);
        return 0;
    }
    std::optional<std::vector<FinderElement>> selectedChildren(FinderElement element) override {
        if (element == kList) return selected;
        return std::nullopt;
    }
    std::optional<std::vector<FinderElement>> selectedRows(FinderElement) override { return std::nullopt; }
    std::optional<fs::path> fileURL(FinderElement element) override {
        if (auto it = urls.find(element); it != urls.end()) return it->second;
        return std::nullopt;
    }
    // The file URLs sit on the cells and not on the rows, so the controller finds an item only by
    // going one level down: row 100 leads to cell 200.
    std::optional<std::vector<FinderElement>> children(FinderElement element) override {
        if (element >= 100 && element < 200) return std::vector<FinderElement>{element + 100};  // row → cell
        return std::nullopt;
    }

    void notify() {
        if (changed) changed();
    }
};

class FinderRenameControllerTest : public ::testing::Test, protected testing::FinderWatchGround {
protected:
    // Selects `name` (a row whose cell carries the URL) and starts renaming it.
    void selectAndEdit(const std::string& name) {
        finder.urls[200] = folder / name;
        finder.selected = {100};
        startEditing(fs::path(name).filename().string());
    }
    // Starts renaming what is selected, with `text` in the field.
    void startEditing(const std::string& text) {
        // Two notifications in the order a user causes them: the list has the focus first, which
        // lets the controller take in the selection, and then the field. The text is set before
        // the focus moves, because it is compared with the selected item's name when editing
        // begins.
        finder.focused = FakeFinder::kList;
        finder.notify();
        finder.fieldValue = text;
        finder.focused = FakeFinder::kField;
        finder.notify();
    }
    // The order matters: the scan posts its result to the main queue, and until that has run
    // prepareCommit has no names to compare with.
    void finishScan() {
        scans.runUntilIdle();
        main.runUntilIdle();
    }
    std::vector<UtilityActivityEvent> journal() {
        logQueue.runUntilIdle();
        std::vector<UtilityActivityEvent> events;
        std::ifstream in(log.fileURL());
        for (std::string line; std::getline(in, line);) events.push_back(*UtilityActivityEvent::decode(line));
        return events;
    }

    FakeFinder finder;
    std::optional<FinderVolumeFacts> facts = FinderVolumeFacts{true, true, false};
    // Reads the real facts of the item, then lays the test's isLocal and caseSensitive over them,
    // so a network or case-blind volume can be played on an ordinary disk. The lambda looks at
    // facts each time it is called, so a test may change them after the controller is built, as
    // long as it does so before the scan.
    Controller controller{finder, main, scans, log, [this](const fs::path& item) {
                              auto read = readFinderVolumeFacts(item);
                              if (!read || !facts) return facts;
                              read->isLocal = facts->isLocal;
                              read->caseSensitive = facts->caseSensitive;
                              return read;
                          }};
};

TEST_F(FinderRenameControllerTest, ReturnTurnsATakenNameIntoTheNextFreeOne) {
    folder.write("items/report.pdf", "");
    folder.write("items/report (1).pdf", "");
    folder.write("items/old.pdf", "");
    controller.start();
    selectAndEdit("items/old.pdf");
    finder.fieldValue = "old.pdf";
    finder.notify();  // the same field again: nothing restarts
    finishScan();
    finder.fieldValue = "report.pdf";
    controller.prepareCommit();
    EXPECT_EQ(finder.fieldValue, "report (2).pdf");
    const auto events = journal();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].action, "commit-check");
    EXPECT_EQ(events[0].details,
              (std::map<std::string, std::string>{{"editor", "true"}, {"source", "true"}, {"names", "true"}}));
    EXPECT_EQ(events[1].feature, "finder-auto-rename");
    EXPECT_EQ(events[1].action, "prepare");
    EXPECT_EQ(events[1].result, "0");
}

TEST_F(FinderRenameControllerTest, ACaseBlindVolumeComparesLowerCasedNames) {
    folder.write("items/report.pdf", "");
    folder.write("items/old.pdf", "");
    facts->caseSensitive = false;
    controller.start();
    selectAndEdit("items/old.pdf");
    finishScan();
    finder.fieldValue = "Report.PDF";
    controller.prepareCommit();
    EXPECT_EQ(finder.fieldValue, "Report (1).PDF");
}

TEST_F(FinderRenameControllerTest, NothingIsRewrittenWithoutAFreshScanOfALocalVolume) {
    folder.write("items/report.pdf", "");
    folder.write("items/old.pdf", "");
    controller.start();

    // Focus moves away while the scan runs: its late result is dropped.
    selectAndEdit("items/old.pdf");
    finder.focused = FakeFinder::kOther;
    finder.notify();
    finishScan();
    finder.focused = FakeFinder::kField;
    // The text is one that a valid scan would have rewritten, so an empty writes list shows that
    // the dropped result was not used.
    finder.fieldValue = "report.pdf";
    controller.prepareCommit();
    EXPECT_TRUE(finder.writes.empty());

    // A network volume gives no names.
    facts->isLocal = false;
    selectAndEdit("items/old.pdf");
    finishScan();
    finder.fieldValue = "report.pdf";
    controller.prepareCommit();
    EXPECT_TRUE(finder.writes.empty());
    facts->isLocal = true;

    // The field's text differs from the selected item's name: not tracked.
    startEditing("something else");
    finishScan();
    finder.fieldValue = "report.pdf";
    controller.prepareCommit();
    EXPECT_TRUE(finder.writes.empty());

    // Two selected items: no source at all.
    finder.urls[201] = folder / "items/report.pdf";
    // Row 101 leads to cell 201, which has a URL as well, so it is the number of selected items
    // and not a missing URL that leaves no source.
    finder.selected = {100, 101};
    startEditing("old.pdf");
    finishScan();
    finder.fieldValue = "report.pdf";
    controller.prepareCommit();
    EXPECT_TRUE(finder.writes.empty());
    const auto events = journal();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().details.at("source"), "false");
    // No prepare entry appears for any of the four cases, so the controller did not even try to
    // write.
    for (const auto& event : events) EXPECT_EQ(event.action, "commit-check");
}

TEST_F(FinderRenameControllerTest, StartingFailsClosedAndWaitsForTheFileManager) {
    finder.trusted = false;
    try {
        controller.start();
        FAIL() << "expected a failure";
    } catch (const FinderRenameWatcherError& error) {
        EXPECT_EQ(error.kind(), FinderRenameWatcherError::Kind::accessibilityPermissionRequired);
    }
    EXPECT_FALSE(finder.launched);

    finder.trusted = true;
    finder.focusRegistrationFails = true;
    EXPECT_THROW(controller.start(), FinderRenameWatcherError);
    // Registering for the focus needs the observer first, so a start that fails there has to take
    // the observer down again.
    EXPECT_FALSE(finder.observing);
    EXPECT_FALSE(finder.launched);

    // Not running yet: the start succeeds and the launch attaches.
    finder.focusRegistrationFails = false;
    finder.running = false;
    controller.start();
    EXPECT_FALSE(finder.observing);
    finder.running = true;
    // Plays the launch notice: the callback left by the start attaches the observer once
    // runningFinder has an element to give.
    finder.launched();
    EXPECT_TRUE(finder.observing);

    controller.stop();
    EXPECT_FALSE(finder.observing);
    EXPECT_FALSE(finder.launched);
}

}  // namespace
}  // namespace quillmar::utilities::conveniences
