/*
 * Runs the preference controller against two in-memory stores, one for the file manager's own
 * settings and one for the global ones, and a fake window in place of the screen. The controller
 * reaches the stores through a transport of replaceable functions; tests write through the
 * controller, then read the stores directly, so a value landing in the wrong one shows. A
 * misbehaving store is made by copying the transport and replacing one function. New files are
 * made in a temporary folder, and terminal starts go to a recorder where the arguments matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Quillmar/Utilities/Conveniences/FinderPreferenceController.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::conveniences {
namespace {

namespace fs = std::filesystem;
using Prefs = FinderPreferenceController;
using FinderErrorKind = UtilityInputFinderError::Kind;

struct FakeWindow final : FinderWindowSurface {
    bool isReachable = true;
    // Empty means the path bar's state cannot be read, which is a different case from being hidden
    // (false).
    std::optional<bool> visible = false;
    bool menuWorks = true;
    int presses = 0;
    bool reachable() override { return isReachable; }
    std::optional<bool> pathBarVisible() override { return visible; }
    // The press returns 0 even when nothing changes, so a menu item that does nothing shows only
    // in a fresh read of pathBarVisible. It toggles rather than sets: from hidden, one press shows
    // the bar and a second would hide it again, hence the counter.
    std::optional<int> pressPathBarMenuItem() override {
        ++presses;
        if (menuWorks && visible) visible = !*visible;
        return 0;
    }
};

// Hands back a copy of the thrown error so a test can check both kind and text. Another exception
// type passes through and fails the test. When nothing is thrown the failure is already recorded,
// and the returned operationFailed is a mere filler: a caller expecting that very kind still
// fails.
template <class F>
UtilityInputFinderError errorOf(F&& f) {
    try {
        f();
    } catch (const UtilityInputFinderError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a failure";
    return UtilityInputFinderError(UtilityInputFinderError::Kind::operationFailed, "");
}

class FinderPreferenceControllerTest : public ::testing::Test {
protected:
    platform::InMemoryDefaultsStore finder;
    platform::InMemoryDefaultsStore global;
    FakeWindow window;
    // Built from the two stores, so it has to be declared after them.
    Prefs::PreferenceTransport transport = Prefs::PreferenceTransport::over(finder, global);
    testing::TempDir folder;
};

TEST_F(FinderPreferenceControllerTest, FeatureIdentifiersAndTheirPreferences) {
    // The count and both ends are pinned, so adding, dropping or reordering an identifier there
    // has to be reflected here.
    ASSERT_EQ(allFinderFeatureIDs().size(), 28u);
    EXPECT_EQ(rawValue(allFinderFeatureIDs().front()), "mouse-navigation");
    EXPECT_EQ(rawValue(allFinderFeatureIDs().back()), "finder-quicklook-code");
    EXPECT_EQ(finderFeatureID("finder-delete"), UtilityInputFinderFeatureID::deleteItems);
    EXPECT_EQ(finderFeatureID("finder-nothing"), std::nullopt);

    Prefs controller(transport, window, "/bin/true");
    controller.setFinderPreference(UtilityInputFinderFeatureID::extensions, true);
    EXPECT_EQ(global.value("AppleShowAllExtensions"), true);
    // The two switches live in different stores: extensions in the global one and not in the file
    // manager's, hidden files in the file manager's.
    EXPECT_EQ(finder.value("AppleShowAllExtensions"), std::nullopt);
    controller.setFinderPreference(UtilityInputFinderFeatureID::hidden, true);
    EXPECT_EQ(finder.value("AppleShowAllFiles"), true);

    // A known identifier is not enough: this one names an action with no preference behind it, so
    // the write is refused and the message starts with its raw value.
    const auto refused =
        errorOf([&] { controller.setFinderPreference(UtilityInputFinderFeatureID::deleteItems, true); });
    EXPECT_EQ(refused.kind(), FinderErrorKind::unsupported);
    EXPECT_STREQ(refused.what(), "finder-delete: This feature has no safe native backend.");
}

TEST_F(FinderPreferenceControllerTest, AnUnconfirmedWriteIsRolledBack) {
    // The store answers a Boolean write with the string "1": not the same preference.
    auto bent = transport;
    // Calls the untouched transport, not the copy being changed, so it does not call itself. An
    // absent value stays absent, so the state before the write is still read correctly; only the
    // Boolean read back afterwards is bent.
    bent.copyValue = [&](const std::string& key, const std::string& domain) -> std::optional<nlohmann::json> {
        auto value = transport.copyValue(key, domain);
        if (value && value->is_boolean()) return nlohmann::json("1");
        return value;
    };
    Prefs controller(bent, window, "/bin/true");
    const auto error = errorOf([&] { controller.setFinderPreference(UtilityInputFinderFeatureID::pathBar, true); });
    EXPECT_EQ(error.kind(), FinderErrorKind::preferenceWriteFailed);
    EXPECT_STREQ(error.what(), "The file manager's settings did not confirm the ShowPathbar preference change.");
    EXPECT_EQ(finder.value("ShowPathbar"), std::nullopt);  // absent before, absent again

    auto stuck = transport;
    // A synchronize that fails does so for the undo as well as for the write, so the error says
    // that the old state could not be restored, not merely that the write failed.
    stuck.synchronize = [](const std::string&) { return false; };
    Prefs failing(stuck, window, "/bin/true");
    EXPECT_EQ(errorOf([&] { failing.setFinderPreference(UtilityInputFinderFeatureID::statusBar, true); }).kind(),
              FinderErrorKind::preferenceRollbackFailed);
}

TEST_F(FinderPreferenceControllerTest, TheLivePathBarIsCheckedOnScreenThenStored) {
    Prefs controller(transport, window, "/bin/true");
    // Starts hidden: one press turns visible from false to true, the fresh state matches the
    // request, and then the preference is stored.
    EXPECT_TRUE(controller.setLiveFinderPathBar(true));
    EXPECT_EQ(window.presses, 1);
    EXPECT_EQ(finder.value("ShowPathbar"), true);
    EXPECT_TRUE(controller.setLiveFinderPathBar(true));  // already shown: only the preference
    EXPECT_EQ(window.presses, 1);

    window.menuWorks = false;
    // The press reports 0 but the bar stays shown, so the request to hide it fails and the stored
    // preference keeps agreeing with the screen.
    EXPECT_EQ(errorOf([&] { controller.setLiveFinderPathBar(false); }).kind(), FinderErrorKind::operationFailed);
    EXPECT_EQ(finder.value("ShowPathbar"), true);
    window.visible.reset();
    EXPECT_STREQ(errorOf([&] { controller.setLiveFinderPathBar(false); }).what(),
                 "Finder 창을 연 뒤 다시 변경해 주세요.");
    // The state is still unreadable from the step before, yet the message is now the one about
    // permission: reachability is judged first.
    window.isReachable = false;
    EXPECT_STREQ(errorOf([&] { controller.setLiveFinderPathBar(false); }).what(),
                 "Finder 창을 열고 손쉬운 사용 권한을 확인해 주세요.");
}

TEST_F(FinderPreferenceControllerTest, NewFilesNeverReplaceAndAreNumbered) {
    // Outer blanks are trimmed and the slash becomes a dash, so the name cannot lead into another
    // folder.
    EXPECT_EQ(Prefs::createNewFile(folder.path(), "  a/b.txt "), folder / "a-b.txt");
    EXPECT_EQ(Prefs::createNewFile(folder.path(), "   "), folder / "untitled.txt");
    // An empty name falls back on untitled.txt, now taken. Numbers start at 2 and go before the
    // extension.
    EXPECT_EQ(Prefs::createNewFile(folder.path(), ""), folder / "untitled 2.txt");
    EXPECT_EQ(Prefs::createNewFile(folder.path(), "untitled.txt"), folder / "untitled 3.txt");
    folder.write("notes", "keep");
    EXPECT_EQ(Prefs::createNewFile(folder.path(), "notes"), folder / "notes 2");
    EXPECT_EQ(folder.read("notes"), "keep");
    // A dangling link at the name is a taken name, never followed.
    fs::create_symlink(folder / "elsewhere", folder / "link.txt");
    EXPECT_EQ(Prefs::createNewFile(folder.path(), "link.txt"), folder / "link 2.txt");
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));

    const auto file = folder.write("plain", "");
    EXPECT_EQ(errorOf([&] { Prefs::createNewFile(file, "x"); }).kind(), FinderErrorKind::invalidDirectory);
    EXPECT_EQ(errorOf([&] { Prefs::createNewFile(folder / "missing", "x"); }).kind(),
              FinderErrorKind::invalidDirectory);
    // 300 bytes exceed the 255 that common file systems allow in a name, so creation itself fails,
    // not the folder check.
    EXPECT_STREQ(errorOf([&] { Prefs::createNewFile(folder.path(), std::string(300, 'n')); }).what(),
                 "The new file could not be created.");
}

TEST_F(FinderPreferenceControllerTest, CopyPathAndTheTerminalsFolder) {
    EXPECT_EQ(Prefs::copyPath(fs::path("/tmp/some folder/")), "/tmp/some folder");
    EXPECT_EQ(Prefs::copyPath(fs::path("/a b/c.txt")), "/a b/c.txt");
    EXPECT_EQ(errorOf([&] { Prefs::copyPath("relative"); }).kind(), FinderErrorKind::operationFailed);

    // The terminal is a fixed program started by argument list in the item's folder; the
    // item's name never reaches it.
    std::vector<platform::SpawnRequest> requests;
    // The recorder takes the place of the real process start and reports a default result, so no
    // terminal opens.
    Prefs recording(transport, window, "/usr/bin/terminal", [&](const platform::SpawnRequest& request) {
        requests.push_back(request);
        return platform::SpawnResult{};
    });
    // No such item exists on disk; the folder used is simply the path's parent.
    recording.openTerminal(folder / "a; rm -rf x.txt");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].arguments, std::vector<std::string>{"/usr/bin/terminal"});
    EXPECT_EQ(requests[0].workingDirectory, folder.path().string());
    // The trailing slash marks the path as a folder, though sub was never created, and the slash
    // is kept in the working directory.
    recording.openTerminal(fs::path(folder.path().string() + "/sub/"));
    EXPECT_EQ(requests[1].workingDirectory, folder.path().string() + "/sub/");
    // A folder chosen without a trailing slash is opened itself, not its parent.
    fs::create_directory(folder / "chosen");
    recording.openTerminal(folder / "chosen");
    EXPECT_EQ(requests[2].workingDirectory, (folder / "chosen").string());

    // No recorder is passed here, so the default start runs and meets a program that does not
    // exist.
    Prefs failing(transport, window, (folder / "no-such-terminal").string());
    EXPECT_EQ(errorOf([&] { failing.openTerminal(folder / "x"); }).kind(), FinderErrorKind::operationFailed);
}

}  // namespace
}  // namespace quillmar::utilities::conveniences
